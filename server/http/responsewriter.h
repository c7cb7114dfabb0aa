#pragma once
// Internal to server/http: the Response a handler writes to, framing it for the channel.

#include "server/http/channel.h"
#include "server/http/gzip.h"
#include "server/http/message.h"
#include "server/http/options.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rnf::server::http::detail {

class ResponseWriter : public Response {
public:
    // keepAlive: what the request asked for; it is dropped once the server drains.
    ResponseWriter(Channel& channel, const HttpOptions& options, bool gzipAllowed, bool keepAlive,
                   const std::atomic<bool>& draining);

    void setStatus(int status) override;
    void setHeader(std::string_view name, std::string_view value) override;
    void write(std::string_view text) override;

    void finish();  // sends what is left and ends the answer
    bool started() const { return streaming_; }
    int status() const { return status_; }

private:
    std::string headerText(bool chunked);
    void startStreaming();
    void sendChunk(std::string_view data);
    void flushIfFull();

    Channel& channel_;
    const HttpOptions& options_;
    bool gzipAllowed_;
    bool keepAlive_;
    const std::atomic<bool>& draining_;
    int status_ = 200;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string pending_;  // plain, not yet handed to the channel or to the compressor
    bool streaming_ = false;
    std::unique_ptr<GzipStage> gzip_;
};

}  // namespace rnf::server::http::detail

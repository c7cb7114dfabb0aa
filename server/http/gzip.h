#pragma once
// gzip for answers (streaming) and for request bodies (inflated with a bound on the output).

#include <zlib.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rnf::server::http {

class GzipEncoder {
public:
    explicit GzipEncoder(int level);
    ~GzipEncoder();
    GzipEncoder(const GzipEncoder&) = delete;
    GzipEncoder& operator=(const GzipEncoder&) = delete;

    void write(std::string_view input, std::string& out);  // appends compressed bytes to out
    void finish(std::string& out);                          // appends the end of the gzip stream

private:
    void run(int flush, std::string& out);
    z_stream zs_{};
};

// Raised when the inflated body would exceed the limit.
class BodyTooLarge : public std::runtime_error {
public:
    BodyTooLarge() : std::runtime_error("body over the limit") {}
};

// Inflates one gzip member; throws BodyTooLarge past `limit` bytes of output, std::invalid_argument
// for data that is not a complete gzip stream.
std::string gunzipBounded(std::string_view input, std::size_t limit);

// Whether an Accept-Encoding value allows gzip (present and not with q=0).
bool acceptsGzip(std::string_view acceptEncoding);

}  // namespace rnf::server::http

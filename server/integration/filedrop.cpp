/*
 * Exchanges RNF and acknowledgements with a job through the file system. The export first collects
 * the RNF of one status in a short read, then writes each absent file in a read transaction of its
 * own, building it under a hidden temporary name and linking it to its final name once it is
 * complete. The import checks the form of the whole acknowledgement file before it applies
 * anything, then runs the entries in order through the transitions, turning each refusal into a
 * report line.
 */
#include "server/integration/filedrop.h"

#include "server/integration/document.h"
#include "server/integration/transitions.h"

#include <boost/json/parse.hpp>

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rnf::server::integration {

namespace json = boost::json;

namespace {

// Writes to a file descriptor; every failure is an exception naming the file.
class FileSink : public rpc::JsonSink {
public:
    // The descriptor is borrowed: writeFile opens and closes it. The path serves only the error
    // messages.
    FileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    void write(std::string_view text) override {
        while (!text.empty()) {
            // write() may take only part of the text, so the loop goes on with the rest; a call
            // interrupted by a signal is simply repeated.
            const ssize_t written = ::write(fd_, text.data(), text.size());
            if (written < 0 && errno == EINTR)
                continue;
            // Zero counts as a failure too, since retrying without progress could loop forever.
            if (written <= 0)
                throw std::runtime_error("não foi possível gravar " + path_ + ": " + std::strerror(errno));
            text.remove_prefix(static_cast<std::size_t>(written));
        }
    }

private:
    int fd_;
    std::string path_;
};

// Without '/' a name cannot lead out of the folder, and without a leading '.' it cannot be "..", a
// hidden file or one of writeFile's temporary names. "RNF-12.json" passes, "../x" and ".x" do not.
bool plainName(const std::string& name) {
    return !name.empty() && name.size() <= 100 && name.front() != '.' &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
           });
}

struct Pending {
    std::string seq;
    std::string name;
    std::int64_t generatedAt = -1;  // epoch seconds; -1 when the header has none
};

void writeFile(db::Database& db, const Pending& rnf, const std::string& dir) {
    const std::string final = dir + "/" + rnf.name;
    // In the same folder as the final name because link() cannot cross file systems. The process
    // id keeps two exports running at once from writing to the same temporary file.
    const std::string temporary = dir + "/." + rnf.name + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("não foi possível criar " + temporary + ": " + std::strerror(errno));
    try {
        db.read([&](db::Database& tx) {
            FileSink sink(fd, temporary);
            rdm::JsonOut out(sink);
            writeRnf(tx, rnf.seq, out);
            out.raw("\n");
            // Hands over what JsonOut still buffers while the sink exists, and before the fsync
            // below.
            out.flush();
        });
        // Comes before the link, so that the final name appears only once the contents have
        // reached the disk.
        if (::fsync(fd) != 0)
            throw std::runtime_error("não foi possível gravar " + temporary + ": " + std::strerror(errno));
        // Set after the last write, as a write would move the modification time again. With -1 the
        // file keeps the time it was written.
        if (rnf.generatedAt >= 0) {
            const timespec times[2] = {{rnf.generatedAt, 0}, {rnf.generatedAt, 0}};
            ::futimens(fd, times);
        }
        ::close(fd);
        // link() refuses to replace: a file someone put there meanwhile is kept.
        if (::link(temporary.c_str(), final.c_str()) != 0 && errno != EEXIST)
            throw std::runtime_error("não foi possível criar " + final + ": " + std::strerror(errno));
        ::unlink(temporary.c_str());
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace

std::string exportName(const std::string& desArquivo, const std::string& seq) {
    if (plainName(desArquivo))
        return desArquivo;
    // Each character is tested as a name of its own, so a '.' fails as a leading dot and becomes
    // '_' as well: "0001/5.2" gives "RNF_0001_5_2.json".
    std::string safe;
    for (const char c : seq)
        safe += plainName(std::string(1, c)) ? c : '_';
    return "RNF_" + safe + ".json";
}

ExportSummary exportRnf(db::Database& db, const std::string& status, const std::string& dir) {
    if (status != "P" && status != "I" && status != "R")
        throw std::runtime_error("--status deve ser P, I ou R");
    const QFileInfo folder(QString::fromStdString(dir));
    if (!folder.isDir() || !folder.isWritable())
        throw std::runtime_error("a pasta " + dir + " não existe ou não pode ser gravada");
    // The list is complete before the first file is written, so this read transaction does not
    // stay open during the disk work.
    std::vector<Pending> pending;
    db.read([&](db::Database& tx) {
        db::Query rows = tx.prepare(
            "SELECT NUM_SEQ_HEADER, DES_ARQUIVO, DTH_GERACAO_ARQ_CLI FROM RNFCABECALHO WHERE IDSTATUS = ?"
            " ORDER BY NUM_SEQ_HEADER");
        rows.bind(status).exec();
        while (rows.next()) {
            const std::string seq = rows.text(0).toStdString();
            pending.push_back({seq, exportName(rows.text(1).toStdString(), seq),
                               rows.isNull(2) ? -1 : rows.integer(2)});
        }
    });
    ExportSummary summary;
    for (const Pending& rnf : pending) {
        // Spares reading and writing an RNF already exported, which makes a repeated export cheap.
        // The link() in writeFile still guards against a file that appears after this check.
        if (QFileInfo::exists(QString::fromStdString(dir + "/" + rnf.name))) {
            ++summary.alreadyThere;
            continue;
        }
        writeFile(db, rnf, dir);
        summary.written.push_back(rnf.name);
    }
    return summary;
}

std::vector<AckLine> importAcks(db::Database& db, const std::string& path, std::int64_t now) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("não foi possível ler " + path);
    std::stringstream text;
    text << file.rdbuf();
    json::error_code ec;
    const json::value document = json::parse(text.str(), ec);
    // A parse error, a root that is no object and a missing "acks" all end as a null pointer here,
    // so one check below covers them.
    const json::object* root = ec ? nullptr : document.if_object();
    const json::value* acks = root ? root->if_contains("acks") : nullptr;
    if (!acks || !acks->is_array())
        throw std::runtime_error(path + " não está na forma {\"acks\":[...]} (veja rnf-server --help)");
    // First pass, form only: one malformed entry rejects the file before any transition has run.
    // The second pass can therefore use at() and get_string() without checking again.
    for (const json::value& entry : acks->get_array()) {
        const json::object* ack = entry.if_object();
        const json::value* action = ack ? ack->if_contains("action") : nullptr;
        const json::value* rnf = ack ? ack->if_contains("rnf") : nullptr;
        const bool known = action && action->is_string() &&
                           (action->get_string() == "job-run" ||
                            ((action->get_string() == "imported" || action->get_string() == "processed") && rnf &&
                             rnf->is_string()));
        if (!known || !ack->if_contains("body"))
            throw std::runtime_error(path + ": cada entrada deve ter \"action\" (imported, processed ou job-run),"
                                            " \"rnf\" (menos job-run) e \"body\"");
    }
    const Actor actor{"arquivo:" + QFileInfo(QString::fromStdString(path)).fileName().toStdString(), now};
    std::vector<AckLine> lines;
    for (const json::value& entry : acks->get_array()) {
        const json::object& ack = entry.get_object();
        const std::string action(ack.at("action").get_string());
        const json::value& body = ack.at("body");
        AckLine line;
        // A refusal concerns its own entry only: it is reported and the next entry still runs. Any
        // other exception ends the import.
        try {
            Outcome outcome;
            if (action == "job-run") {
                JobRun run;
                outcome = recordRun(db, actor, body, run);
                line.what = "execução do job " + run.job + " (" + run.status + ")";
            } else {
                const std::string seq(ack.at("rnf").get_string());
                // Set before the transition, so that a refusal still names the RNF.
                line.what = "RNF " + seq + (action == "imported" ? " importada" : " processada");
                outcome = action == "imported" ? markImported(db, actor, seq, body) : markProcessed(db, actor, seq, body);
            }
            line.result = outcome == Outcome::Changed ? "alterada" : "já estava assim";
        } catch (const Refused& refused) {
            // For a job run the description is made from what recordRun filled in, so a refusal
            // leaves it empty and the action's name stands in.
            if (line.what.empty())
                line.what = action;
            line.result = refused.what();
            line.refused = true;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace rnf::server::integration

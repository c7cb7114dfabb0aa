/*
 * Turns the server's arguments, its configuration file and the database setting from the
 * environment into one CliOptions, and holds the usage text. parseCommandLine recognises the
 * command first, then collects the options of the command line without applying them, since one of
 * them may name the configuration file. It applies the file, the environment and the collected
 * options in that order, so that the later source wins. File and command line go through the same
 * tables of setters, which gives an option the same checks in both. What is refused leaves as a
 * UsageError, and the operands are checked once the options are in place.
 */
#include "server/app/cli.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace rnf::server::app {

namespace {

// Accepts plain decimal digits with both bounds included. std::from_chars skips no blanks and
// takes no sign for an unsigned type, so an empty text, -1 and +5 are refused, as is a number too
// large for 64 bits. It stops at the first character it can't use, so the comparison with the end
// of the text is what refuses 12x.
std::uint64_t number(const std::string& option, const std::string& text, std::uint64_t min, std::uint64_t max) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        throw UsageError(option + " espera um número inteiro de " + std::to_string(min) + " a " + std::to_string(max) +
                         "; recebeu \"" + text + "\"");
    }
    return value;
}

// Accepts fractions and rounds up to whole milliseconds: 1.5 gives 1500, and 0.0004 gives 1
// instead of a timeout of zero. The count of characters used must cover the whole text, so 1.5s is
// refused. An empty text makes std::stod throw and passes that comparison as 0 against 0, but
// value is still 0 and the range test refuses it. The finite test is needed for nan, which
// compares false with both limits.
std::chrono::milliseconds seconds(const std::string& option, const std::string& text) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || !std::isfinite(value) || value <= 0 || value > 86400) {
        throw UsageError(option + " espera segundos (mais de 0, no máximo 86400); recebeu \"" + text + "\"");
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(value * 1000)));
}

// Takes numeric IPv4 or IPv6 addresses and no host names; 16 bytes hold the larger of the two
// forms. The text is returned as typed, so two spellings of one IPv6 address stay different
// strings.
std::string ipAddress(const std::string& option, const std::string& text) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text.c_str(), bytes) != 1 && inet_pton(AF_INET6, text.c_str(), bytes) != 1)
        throw UsageError(option + " espera um endereço IP; recebeu \"" + text + "\"");
    return text;
}

// ENDEREÇO:PORTA, the address possibly in brackets (IPv6).
std::string hostOf(const std::string& option, const std::string& text) {
    // Splits at the last colon, because an IPv6 address has colons of its own. A text that begins
    // with its last colon has no address and is refused. Brackets are removed when there is
    // something between them. Whether the rest is a valid address is not checked here.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw UsageError(option + " espera ENDEREÇO:PORTA; recebeu \"" + text + "\"");
    std::string address = text.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    return address;
}

// Expects a text that hostOf has already accepted, and so one with a colon. The upper bound of
// 65535 makes the narrowing cast exact; port 0 is allowed and asks for a free port.
unsigned short portOf(const std::string& option, const std::string& text) {
    return static_cast<unsigned short>(number(option, text.substr(text.rfind(':') + 1), 0, 65535));
}

void listenOn(CliOptions& options, const std::string& text) {
    // hostOf goes first, so a text without a colon is reported as a wrong ADDRESS:PORT form and
    // not as a wrong number.
    options.listenAddress = hostOf("--listen", text);
    options.listenPort = portOf("--listen", text);
}

// The operands each subcommand of operator and branch takes.
void checkOperands(CliOptions& options, const std::vector<std::string>& positional) {
    const std::string& sub = options.subcommand;
    const bool isOperator = options.command == Command::Operator;
    const std::string usage = (isOperator ? "operator " : "branch ") + sub;
    // One operand is the rule; list takes none, and branches takes one or two. With one operand
    // branches shows the operator's branches, with two it replaces them.
    std::size_t least = 1, most = 1;
    if (sub == "list")
        least = most = 0;
    else if (sub == "branches")
        most = 2;
    if (positional.size() < least || positional.size() > most) {
        const char* expected = sub == "list"       ? " não espera argumentos"
                               : sub == "branches" ? " espera um OPERADOR e, para trocá-las, as FILIAIS (0001,0002)"
                               : isOperator        ? " espera um OPERADOR"
                                                   : " espera o CÓDIGO da filial";
        throw UsageError(usage + expected);
    }
    // The name and the unit come from options, so this test must run after the configuration file
    // and the command line have been applied.
    if (!isOperator && sub == "add" && (options.name.empty() || options.unit.empty()))
        throw UsageError("branch add espera --name NOME e --unit UNIDADE");
    options.operands = positional;
}

}  // namespace

namespace {

// "listen = 0.0.0.0:8211" -> {"listen", "0.0.0.0:8211"}; a bare name has no value.
struct ConfigEntry {
    std::string where;  // "FILE:LINE", for the messages
    std::string name;
    std::optional<std::string> value;
};

// The carriage return counts as blank, so a file with Windows line ends reads the same. A text
// made of blanks alone comes back empty.
std::string trimmed(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && blank(text[first]))
        ++first;
    return text.substr(first);
}

std::vector<ConfigEntry> readConfig(const std::string& file) {
    std::ifstream in(file);
    if (!in)
        throw UsageError("não foi possível ler o arquivo de configuração " + file);
    std::vector<ConfigEntry> entries;
    std::string line;
    // The number goes up for skipped lines too, so that a message points at the line an editor
    // shows.
    for (int number = 1; std::getline(in, line); ++number) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        // Without an equals sign, find gives npos and substr takes the whole line as the name,
        // with no value. Otherwise the first equals sign splits the line, and later ones stay in
        // the value: a = b=c gives a and b=c. A # after a value is part of the value, because
        // comments are recognised at the start of a line.
        ConfigEntry entry{file + ":" + std::to_string(number), trimmed(line.substr(0, line.find('='))), std::nullopt};
        if (const auto eq = line.find('='); eq != std::string::npos)
            entry.value = trimmed(line.substr(eq + 1));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A bare name means yes. The words are matched exactly, so Yes with a capital is refused, and so
// is an equals sign with nothing after it.
bool switchValue(const ConfigEntry& entry) {
    if (!entry.value)
        return true;
    static const std::map<std::string, bool> words = {{"yes", true}, {"true", true}, {"on", true}, {"1", true},
                                                      {"no", false}, {"false", false}, {"off", false}, {"0", false}};
    const auto found = words.find(*entry.value);
    if (found == words.end())
        throw UsageError(entry.where + ": " + entry.name + " espera yes ou no; recebeu \"" + *entry.value + "\"");
    return found->second;
}

}  // namespace

CliOptions parseCommandLine(const std::vector<std::string>& args, const char* dbFromEnvironment,
                            const std::string& defaultConfig) {
    CliOptions options;
    options.db = "sqlite:rnf.db";
    // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 2; a
    // machine with 64 cores gets 16. The usage text repeats these limits.
    options.http.workerThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 16u));
    std::size_t at = 0;
    if (at < args.size()) {
        const std::map<std::string, Command> commands = {
            {"init", Command::Init},
            {"passwd", Command::Passwd},
            {"job-status", Command::JobStatus},
            {"operator", Command::Operator},
            {"branch", Command::Branch},
            {"audit", Command::Audit},
            {"integration-key", Command::IntegrationKey},
            {"export", Command::Export},
            {"import-ack", Command::ImportAck}};
        // Only the first argument can be a command. A command name after an option, or a
        // misspelled one, is left for the loop below, which collects it as an operand.
        if (const auto found = commands.find(args[at]); found != commands.end()) {
            options.command = found->second;
            ++at;
        }
    }
    if (options.command == Command::Operator || options.command == Command::Branch) {
        const bool isOperator = options.command == Command::Operator;
        const std::vector<std::string> known = isOperator ? std::vector<std::string>{"add", "list", "disable",
                                                                                     "enable", "branches"}
                                                          : std::vector<std::string>{"add", "list"};
        // The subcommand must follow the command directly, since it is read before the options. An
        // option in its place, even --help, is reported as a missing subcommand.
        if (at >= args.size() || std::find(known.begin(), known.end(), args[at]) == known.end()) {
            throw UsageError(isOperator ? "operator espera add, list, disable, enable ou branches"
                                        : "branch espera add ou list");
        }
        options.subcommand = args[at++];
    }
    using Setter = std::function<void(const std::string&)>;
    // Maps each option that takes a value to the code that checks and stores it. The keys keep
    // their dashes; for an entry of the configuration file the dashes are put in front of its name
    // before the lookup. Applying a setter twice keeps the last value, except for --trusted-proxy,
    // which adds to a list. The setters refer to the local options object, so they must not
    // outlive this call.
    const std::map<std::string, Setter> valued = {
        {"--db", [&](const std::string& v) { options.db = v; }},
        {"--listen", [&](const std::string& v) { listenOn(options, v); }},
        {"--tls-cert", [&](const std::string& v) { options.http.tlsCertFile = v; }},
        {"--tls-key", [&](const std::string& v) { options.http.tlsKeyFile = v; }},
        {"--threads",
         [&](const std::string& v) { options.http.workerThreads = static_cast<int>(number("--threads", v, 1, 256)); }},
        {"--io-threads",
         [&](const std::string& v) { options.http.ioThreads = static_cast<int>(number("--io-threads", v, 1, 64)); }},
        {"--max-connections",
         [&](const std::string& v) { options.http.maxConnections = number("--max-connections", v, 1, 100000); }},
        {"--max-per-address",
         [&](const std::string& v) { options.http.maxPerAddress = number("--max-per-address", v, 1, 100000); }},
        {"--reserved-connections",
         [&](const std::string& v) {
             options.http.reservedConnections = number("--reserved-connections", v, 0, 100000);
         }},
        {"--head-timeout", [&](const std::string& v) { options.http.headTimeout = seconds("--head-timeout", v); }},
        {"--header-limit",
         [&](const std::string& v) { options.http.headerLimit = number("--header-limit", v, 1024, 1 << 20); }},
        {"--max-headers", [&](const std::string& v) { options.http.maxHeaders = number("--max-headers", v, 1, 1000); }},
        {"--body-limit",
         [&](const std::string& v) {
             // The shift is done in 64 bits because 1 << 32 does not fit an int. It allows bodies
             // of up to 4 GiB.
             options.http.bodyLimit = number("--body-limit", v, 1024, std::uint64_t{1} << 32);
         }},
        {"--read-timeout", [&](const std::string& v) { options.http.readTimeout = seconds("--read-timeout", v); }},
        {"--idle-timeout", [&](const std::string& v) { options.http.idleTimeout = seconds("--idle-timeout", v); }},
        {"--write-timeout", [&](const std::string& v) { options.http.writeTimeout = seconds("--write-timeout", v); }},
        {"--drain-timeout", [&](const std::string& v) { options.http.drainTimeout = seconds("--drain-timeout", v); }},
        {"--trusted-proxy",
         [&](const std::string& v) { options.trustedProxies.push_back(ipAddress("--trusted-proxy", v)); }},
        {"--max-batch", [&](const std::string& v) { options.rpc.maxBatch = number("--max-batch", v, 1, 10000); }},
        {"--batch-rows",
         [&](const std::string& v) { options.rpc.batchRows = number("--batch-rows", v, 1, std::uint64_t{1} << 40); }},
        {"--session-hours",
         [&](const std::string& v) {
             // The upper limit is 24 * 31 = 744 hours, or 31 days.
             options.auth.sessionLifetime = std::chrono::hours(number("--session-hours", v, 1, 24 * 31));
         }},
        {"--login-free-failures",
         [&](const std::string& v) {
             options.auth.freeFailures = static_cast<int>(number("--login-free-failures", v, 1, 100));
         }},
        {"--login-max-delay",
         [&](const std::string& v) {
             // Read with number and not with seconds, so a fraction such as 1.5 is refused here,
             // although the timeout options accept it.
             options.auth.maxDelay = std::chrono::seconds(number("--login-max-delay", v, 1, 86400));
         }},
        {"--reports", [&](const std::string& v) { options.reportsFolder = v; }},
        {"--metrics-listen",
         [&](const std::string& v) {
             // As in listenOn, the address is taken first, because portOf relies on the colon that
             // hostOf has checked.
             options.metricsAddress = hostOf("--metrics-listen", v);
             options.metricsPort = portOf("--metrics-listen", v);
         }},
        {"--demo-size", [&](const std::string& v) { options.demoSize = v; }},
        {"--demo-today", [&](const std::string& v) { options.demoToday = v; }},
        {"--demo-password", [&](const std::string& v) { options.demoPassword = v; }},
        {"--name", [&](const std::string& v) { options.name = v; }},
        {"--unit", [&](const std::string& v) { options.unit = v; }},
        {"--sap-company", [&](const std::string& v) { options.sapCompany = v; }},
        {"--sap-unit", [&](const std::string& v) { options.sapUnit = v; }},
        {"--limit", [&](const std::string& v) { options.auditLimit = static_cast<int>(number("--limit", v, 1, 100000)); }},
        {"--status", [&](const std::string& v) { options.exportStatus = v; }},
        {"--dir", [&](const std::string& v) { options.exportDir = v; }},
    };
    // Points straight at the flags to set. On the command line a switch can only be turned on; a
    // configuration file can also give it no. Written as --demo=yes on the command line it is
    // refused as unknown, because that form is looked up among the options that take a value.
    const std::map<std::string, bool*> switches = {{"--demo", &options.demo}, {"--log-health", &options.logHealth}};

    // The command line, read first for --config and for the options it gives (which replace the file's).
    struct Given {
        std::string name;
        std::optional<std::string> value;
    };
    // Keeps the options in the order typed, so that the last of several equal ones wins when they
    // are applied, and several --trusted-proxy options are added one after another.
    std::vector<Given> given;
    std::vector<std::string> positional;
    std::optional<std::string> configFile;
    for (; at < args.size(); ++at) {
        std::string arg = args[at];
        // Returns at once, so help works even when the configuration file can't be read or an
        // operand is missing. Arguments before it have already been looked at, and an unknown
        // option among them is reported first.
        if (arg == "--help" || arg == "-h") {
            options.command = Command::Help;
            return options;
        }
        if (arg == "--version") {
            options.command = Command::Version;
            return options;
        }
        if (switches.count(arg)) {
            given.push_back({arg, std::nullopt});
            continue;
        }
        // Set directly and found in neither table, so it can be given on the command line alone:
        // create in a configuration file is an unknown option.
        if (arg == "--create") {
            options.create = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        // Splits --name=value at the first equals sign, so further ones stay in the value. Words
        // that do not start with two dashes are left whole, so an operand may contain an equals
        // sign.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        if (arg != "--config" && !valued.count(arg)) {
            // A word with two dashes that matches no option is an error, while one with a single
            // dash, such as -x, becomes an operand.
            if (arg.rfind("--", 0) == 0)
                throw UsageError("opção desconhecida: " + arg);
            // An empty argument also arrives here and is kept. The branches subcommand needs that,
            // because an empty list of branches removes them all.
            positional.push_back(arg);
            continue;
        }
        if (!inlineValue) {
            if (at + 1 >= args.size())
                throw UsageError(arg + " precisa de um valor");
            // The next argument is taken as the value whatever it looks like: --db --help sets the
            // database to --help and shows no help.
            value = args[++at];
        }
        if (arg == "--config")
            configFile = value;
        else
            given.push_back({arg, value});
    }

    // The default file is used only when it exists and --config was not given. A file named with
    // --config must be readable, otherwise readConfig throws.
    if (!configFile && !defaultConfig.empty() && std::filesystem::exists(defaultConfig))
        configFile = defaultConfig;
    if (configFile) {
        options.configFile = *configFile;
        for (const ConfigEntry& entry : readConfig(*configFile)) {
            const std::string flag = "--" + entry.name;
            // An option given on the command line replaces the file's entries of that name. This
            // matters most for --trusted-proxy, whose setter adds: without the skip the file's
            // proxies would stay in the list beside those of the command line.
            const bool replaced = std::any_of(given.begin(), given.end(), [&](const Given& g) { return g.name == flag; });
            if (const auto sw = switches.find(flag); sw != switches.end()) {
                // A replaced switch is skipped before its word is read, so a wrong word in the
                // file is not reported in that case.
                if (!replaced)
                    *sw->second = switchValue(entry);
                continue;
            }
            const auto setter = valued.find(flag);
            // An unknown name is an error even if nothing would use it. A config entry ends here
            // as well, so one configuration file can't lead to another.
            if (setter == valued.end() || flag == "--config")
                throw UsageError(entry.where + ": opção desconhecida: " + entry.name);
            // Tested before the skip below, so an entry without a value is refused even when the
            // command line replaces it. The command line itself does accept an empty value, as in
            // --name= with nothing after it.
            if (!entry.value || entry.value->empty())
                throw UsageError(entry.where + ": " + entry.name + " precisa de um valor");
            if (replaced)
                continue;
            try {
                setter->second(*entry.value);
            } catch (const UsageError& e) {
                // Puts the file and line in front of the setter's message, which by itself names
                // just the option.
                throw UsageError(entry.where + ": " + e.what());
            }
        }
    }
    // Placed between the file and the command line: it replaces a db entry of the file, and a --db
    // option applied below replaces it in turn. An empty variable counts as not set.
    if (dbFromEnvironment && *dbFromEnvironment)
        options.db = dbFromEnvironment;
    // The lookups with at can't fail, because the loop above put into this list only names it had
    // found in one of the two tables. --config is not among them, as it was kept apart.
    for (const Given& g : given) {
        if (g.value)
            valued.at(g.name)(*g.value);
        else
            *switches.at(g.name) = true;
    }

    if (options.command == Command::Operator || options.command == Command::Branch) {
        checkOperands(options, positional);
        return options;
    }
    if (options.command == Command::IntegrationKey) {
        // The first operand is read only after the test for an empty list. add and revoke need a
        // name after them, two operands in total, while list stands alone and leaves keyName
        // empty.
        const bool named = !positional.empty() && (positional[0] == "add" || positional[0] == "revoke");
        if (positional.empty() || !(named || positional[0] == "list") || positional.size() != (named ? 2u : 1u))
            throw UsageError("integration-key espera add NOME, list ou revoke NOME");
        options.argument = positional[0];
        options.keyName = named ? positional[1] : std::string();
        return options;
    }
    // Checked after the sources are merged, so the folder may also come from a dir entry in the
    // configuration file.
    if (options.command == Command::Export && options.exportDir.empty())
        throw UsageError("export espera --dir PASTA");
    // Tested apart from the shared check below, whose message knows only passwd and job-status.
    if (options.command == Command::ImportAck && positional.size() != 1)
        throw UsageError("import-ack espera um ARQUIVO");
    const bool takesArgument = options.command == Command::Passwd || options.command == Command::JobStatus ||
                               options.command == Command::ImportAck;
    if (takesArgument && positional.size() != 1) {
        throw UsageError(options.command == Command::Passwd ? "passwd espera um OPERADOR"
                                                            : "job-status espera um TEXTO");
    }
    // Catches stray words for the commands without operands, including a misspelled command name
    // that was collected as an operand.
    if (!takesArgument && !positional.empty())
        throw UsageError("argumento inesperado \"" + positional.front() + "\"");
    if (takesArgument)
        options.argument = positional.front();
    return options;
}

// The text sits in a raw string literal, so its line breaks and indentation are printed as they
// stand, and a closing parenthesis followed directly by a double quote would end it early. The
// defaults and limits it names are written by hand: a change to the tables or defaults in
// parseCommandLine must be repeated here. The literal has static storage, so the caller must not
// free the pointer.
const char* helpText() {
    return R"(uso: rnf-server [OPÇÕES]                  serve o módulo de dados remoto do RNF por HTTP
     rnf-server init [OPÇÕES]             cria ou atualiza o esquema (pode ser repetido sem risco)
     rnf-server passwd OPERADOR [OPÇÕES]  define a senha de um operador (lida do terminal ou da entrada padrão)
     rnf-server job-status TEXTO [OPÇÕES] registra uma execução do job de integração SAP (ex.: SUCCEEDED)
     rnf-server operator list|add|disable|enable|branches ...   administra os operadores (abaixo)
     rnf-server branch list|add ...       administra as filiais (abaixo)
     rnf-server audit [--limit N]         mostra as últimas mudanças feitas por esses comandos (padrão 50)
     rnf-server integration-key add NOME | list | revoke NOME [OPÇÕES]
                                          chaves da interface de integração (/integration/v1/): add mostra a
                                          chave nova uma única vez (guardada só como hash); revoke a desliga
     rnf-server export --dir PASTA [--status P] [OPÇÕES]
                                          grava cada RNF do status (padrão P, pendentes) como um arquivo JSON
                                          na pasta, com o nome de DES_ARQUIVO; um arquivo que já está lá fica
     rnf-server import-ack ARQUIVO [OPÇÕES]
                                          aplica as confirmações do arquivo, na forma
                                          {"acks":[{"rnf":"SEQ","action":"imported","body":{"at":"AAAA-MM-DD"}},
                                                   {"rnf":"SEQ","action":"processed","body":{...}},
                                                   {"action":"job-run","body":{...}}]}
                                          (os corpos são os da interface HTTP); sai com 1 se alguma foi recusada
     rnf-server --version                 mostra a versão

Configuração (todos os comandos):
  --config ARQUIVO         lê as opções deste arquivo (padrão: /etc/rnf-server/rnf-server.conf, quando
                           existe): uma por linha com o nome da opção sem "--" (listen = 0.0.0.0:8211,
                           log-health = yes); linhas vazias e começadas por # são ignoradas. Valem, da
                           menor para a maior precedência: o arquivo, $RNF_SERVER_DB e a linha de comando
                           (uma opção dada nela substitui os valores do arquivo)

Banco de dados (todos os comandos):
  --db URL                 sqlite:CAMINHO (WAL, espera quando o banco está ocupado; criado se não existir),
                           postgresql://USUÁRIO@HOST:PORTA/BANCO, ou o nome de um serviço da libpq cuja
                           senha, se houver, vem do arquivo de senhas do PostgreSQL.
                           Padrão: $RNF_SERVER_DB, senão sqlite:rnf.db

Serviço:
  --listen ENDEREÇO:PORTA  onde escutar (padrão 127.0.0.1:8211; a porta 0 usa uma porta livre).
                           Escreve "escutando em ENDEREÇO:PORTA" na saída padrão quando está pronto.
  --tls-cert ARQUIVO       cadeia de certificados PEM; com --tls-key, serve só HTTPS
  --tls-key ARQUIVO        chave privada PEM
  --threads N              threads que executam as chamadas, cada uma com sua conexão ao banco
                           (padrão: o número de núcleos, de 2 a 16)
  --io-threads N           threads de E/S dos sockets (padrão 2)
  --max-connections N      conexões abertas (padrão 256); no limite, fecha uma que espera por uma
                           requisição (primeiro de endereço com login com falha recente, por último
                           de quem entrou há pouco; a que espera há mais tempo, senão a que menos
                           avançou no cabeçalho), e só responde 503 quando nenhuma pode ceder a vez
  --max-per-address N      conexões abertas de um mesmo endereço (padrão 64; além disso: 503); atrás de
                           um proxy confiável, requisições em andamento do endereço que ele informa
  --reserved-connections N das conexões, quantas ficam para requisições com sessão válida ou de
                           endereços que entraram há pouco (padrão 16; 0: nenhuma); as demais ficam
                           sem resposta ali, e endereços com login com falha recente nem entram
  --head-timeout S         segundos para receber o cabeçalho de uma requisição depois do primeiro byte
                           (padrão 5)
  --header-limit BYTES     linha da requisição e cabeçalhos (padrão 16384; acima disso: 431)
  --max-headers N          campos de cabeçalho por requisição (padrão 64; acima disso: 431)
  --body-limit BYTES       corpo da requisição, também quando em partes (chunked) e depois de
                           descompactado do gzip (padrão 8388608; acima disso: 413)
  --read-timeout S         segundos para receber uma requisição inteira depois de começada (padrão 15)
  --idle-timeout S         segundos que uma conexão mantida aberta pode esperar a próxima requisição
                           (padrão 30)
  --write-timeout S        segundos que o cliente pode levar para aceitar cada parte de uma resposta
                           (padrão 30)
  --drain-timeout S        com SIGTERM ou SIGINT: segundos que as requisições em atendimento podem levar
                           para terminar antes que o servidor encerre (padrão 10); enquanto isso, nenhuma
                           conexão nova é aceita
  --max-batch N            chamadas num lote JSON-RPC (padrão 32; um lote maior é recusado inteiro)
  --batch-rows N           linhas que as respostas de um lote podem trazer; as chamadas seguintes
                           são recusadas (padrão 1000000)
  --trusted-proxy ENDEREÇO um proxy à frente (HAProxy com option forwardfor): as requisições que ele
                           repassa contam pelo endereço que ele mesmo acrescenta por último em
                           X-Forwarded-For (logins com falha, --max-per-address); o que o cliente
                           escreveu ali nunca conta (repita para vários proxies, em cadeia)
  --session-hours H        duração de uma sessão de login, em horas (padrão 8)
  --login-free-failures N  logins com falha seguidos permitidos antes de começarem as esperas (padrão 3)
  --login-max-delay S      maior espera, em segundos, entre tentativas de login de um operador (padrão 300)
  --reports PASTA          as definições de relatório instaladas, cujas consultas o servidor executa para
                           ERP.rdmRelatorio (padrão: share/erp/reports do prefixo de instalação, senão
                           reports/ ao lado do programa)
  --metrics-listen ENDEREÇO:PORTA
                           serve GET /metrics (formato de texto do Prometheus) neste endereço, à parte
                           do serviço; sem esta opção não há métricas
  --log-health             registra também as requisições a /health e /metrics (padrão: não)

init:
  --demo                   carrega também os dados de demonstração (operadores DEMO e DEMO2)
  --demo-size TAMANHO      small (padrão), large (cerca de 1.000.000 de itens numa busca) ou um fator N
  --demo-today DATA        o dia a que as datas da demonstração se referem (AAAA-MM-DD; padrão: hoje)
  --demo-password SENHA    a senha dos operadores da demonstração; sem ela, uma senha é gerada e
                           mostrada uma única vez

passwd:
  --create                 cria o operador quando ele não existe (sem isso, um código desconhecido é recusado)
  --name NOME              o nome do operador criado (padrão: o código)

Operadores e filiais (cada mudança fica registrada na tabela AUDITORIA com o usuário do sistema):
  operator list                        código, nome, situação, se tem senha e as filiais de cada operador
  operator add OPERADOR [--name NOME]  cria um operador sem senha (defina-a com rnf-server passwd OPERADOR)
  operator disable OPERADOR            impede o login e encerra as sessões abertas (o último ativo, nunca)
  operator enable OPERADOR             permite o login de novo
  operator branches OPERADOR [FILIAIS] mostra as filiais do operador ou as troca por FILIAIS (0001,0002;
                                       "" tira todas); uma filial desconhecida é recusada
  branch list                          as filiais, com a unidade, os códigos SAP e quantos operadores têm
  branch add FILIAL --name NOME --unit UNIDADE [--sap-company EMPRESA] [--sap-unit UNIDADE_SAP]
                                       cria uma filial (código de até 4 letras ou dígitos; UNIDADE: os dígitos
                                       que as RNF trazem em COD_UNIDADE_NL)

Interface HTTP (JSON, UTF-8; respostas compactadas com gzip quando a requisição aceita):
  POST /auth/login  {"operator":"DEMO","password":"..."}  -> 200 {"token","operator","expiresAt"} | 401
  POST /auth/logout com Authorization: Bearer TOKEN        -> 204 | 401
  GET  /health                                             -> 200 {"status":"ok"}
                                                  | 503 {"status":"unavailable","problem":"..."}
  POST /rpc/SDX35000.rdmGeracaoRNF com Authorization: Bearer TOKEN e uma requisição JSON-RPC 2.0
       ou um lote: toda resposta JSON-RPC tem HTTP 200; uma requisição só de notificações, 204.
  Integração (Authorization: Bearer CHAVE, uma chave de integration-key; a sessão de um operador não serve):
  GET  /integration/v1/rnf?status=P[&after=SEQ&limit=N]    -> {"rnf":[cabeçalhos],"next":SEQ|null}
  GET  /integration/v1/rnf/SEQ                             -> a RNF inteira: cabeçalho, notas, itens, impostos
  POST /integration/v1/rnf/SEQ/imported  {"at":"AAAA-MM-DD"}                          P -> I
  POST /integration/v1/rnf/SEQ/processed {"at":"AAAA-MM-DDTHH:MM:SS","notes":[...]}   I -> R
  POST /integration/v1/job-runs {"status":"SUCCEEDED","started":"...","finished":"...","message":"..."}
  POST /rpc/ERP.rdmRelatorio: getDadosRelatorio(CÓDIGO, NOME, VALOR, ...) executa a consulta da definição de
       relatório instalada (--reports) com os parâmetros dados; P_CDOPERADOR deve ser o operador da sessão e
       cada filial de P_CDFILIAL uma das suas
  O corpo da requisição pode vir com Content-Encoding: gzip; outras codificações são recusadas com 415.

Cada requisição é registrada na saída de erro em uma linha (identificador da requisição, também na
resposta como X-Request-Id; endereço do cliente, ou o que um --trusted-proxy repassou, com o do proxy;
método, operador, chamada, linhas, status, resultado, duração); tokens, senhas e cabeçalhos Authorization
nunca são registrados. O início e o fim do serviço têm cada um sua linha, com a versão.

Código de saída: 0 sucesso, 1 falha, 2 linha de comando errada.
)";
}

}  // namespace rnf::server::app

#include "server/app/cli.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

namespace rnf::server::app {

namespace {

std::uint64_t number(const std::string& option, const std::string& text, std::uint64_t min, std::uint64_t max) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        throw UsageError(option + " espera um número inteiro de " + std::to_string(min) + " a " + std::to_string(max) +
                         "; recebeu \"" + text + "\"");
    }
    return value;
}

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

std::string ipAddress(const std::string& option, const std::string& text) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text.c_str(), bytes) != 1 && inet_pton(AF_INET6, text.c_str(), bytes) != 1)
        throw UsageError(option + " espera um endereço IP; recebeu \"" + text + "\"");
    return text;
}

void listenOn(CliOptions& options, const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw UsageError("--listen espera ENDEREÇO:PORTA; recebeu \"" + text + "\"");
    std::string address = text.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    options.listenAddress = address;
    options.listenPort = static_cast<unsigned short>(number("--listen", text.substr(colon + 1), 0, 65535));
}

}  // namespace

CliOptions parseCommandLine(const std::vector<std::string>& args, const char* dbFromEnvironment) {
    CliOptions options;
    options.db = dbFromEnvironment && *dbFromEnvironment ? dbFromEnvironment : "sqlite:rnf.db";
    options.http.workerThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 16u));
    std::size_t at = 0;
    if (at < args.size()) {
        const std::map<std::string, Command> commands = {
            {"init", Command::Init}, {"passwd", Command::Passwd}, {"job-status", Command::JobStatus}};
        if (const auto found = commands.find(args[at]); found != commands.end()) {
            options.command = found->second;
            ++at;
        }
    }
    using Setter = std::function<void(const std::string&)>;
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
             options.http.bodyLimit = number("--body-limit", v, 1024, std::uint64_t{1} << 32);
         }},
        {"--read-timeout", [&](const std::string& v) { options.http.readTimeout = seconds("--read-timeout", v); }},
        {"--idle-timeout", [&](const std::string& v) { options.http.idleTimeout = seconds("--idle-timeout", v); }},
        {"--write-timeout", [&](const std::string& v) { options.http.writeTimeout = seconds("--write-timeout", v); }},
        {"--drain-timeout", [&](const std::string& v) { options.http.drainTimeout = seconds("--drain-timeout", v); }},
        {"--trusted-proxy",
         [&](const std::string& v) { options.http.trustedProxies.push_back(ipAddress("--trusted-proxy", v)); }},
        {"--max-batch", [&](const std::string& v) { options.rpc.maxBatch = number("--max-batch", v, 1, 10000); }},
        {"--batch-rows",
         [&](const std::string& v) { options.rpc.batchRows = number("--batch-rows", v, 1, std::uint64_t{1} << 40); }},
        {"--session-hours",
         [&](const std::string& v) {
             options.auth.sessionLifetime = std::chrono::hours(number("--session-hours", v, 1, 24 * 31));
         }},
        {"--login-free-failures",
         [&](const std::string& v) {
             options.auth.freeFailures = static_cast<int>(number("--login-free-failures", v, 1, 100));
         }},
        {"--login-max-delay",
         [&](const std::string& v) {
             options.auth.maxDelay = std::chrono::seconds(number("--login-max-delay", v, 1, 86400));
         }},
        {"--demo-size", [&](const std::string& v) { options.demoSize = v; }},
        {"--demo-today", [&](const std::string& v) { options.demoToday = v; }},
        {"--demo-password", [&](const std::string& v) { options.demoPassword = v; }},
    };
    std::vector<std::string> positional;
    for (; at < args.size(); ++at) {
        std::string arg = args[at];
        if (arg == "--help" || arg == "-h") {
            options.command = Command::Help;
            return options;
        }
        if (arg == "--demo") {
            options.demo = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        const auto setter = valued.find(arg);
        if (setter == valued.end()) {
            if (arg.rfind("--", 0) == 0)
                throw UsageError("opção desconhecida: " + arg);
            positional.push_back(arg);
            continue;
        }
        if (!inlineValue) {
            if (at + 1 >= args.size())
                throw UsageError(arg + " precisa de um valor");
            value = args[++at];
        }
        setter->second(value);
    }
    const bool takesArgument = options.command == Command::Passwd || options.command == Command::JobStatus;
    if (takesArgument && positional.size() != 1) {
        throw UsageError(options.command == Command::Passwd ? "passwd espera um OPERADOR"
                                                            : "job-status espera um TEXTO");
    }
    if (!takesArgument && !positional.empty())
        throw UsageError("argumento inesperado \"" + positional.front() + "\"");
    if (takesArgument)
        options.argument = positional.front();
    return options;
}

const char* helpText() {
    return R"(uso: rnf-server [OPÇÕES]                  serve o módulo de dados remoto do RNF por HTTP
     rnf-server init [OPÇÕES]             cria ou atualiza o esquema (pode ser repetido sem risco)
     rnf-server passwd OPERADOR [OPÇÕES]  define a senha de um operador (lida do terminal ou da entrada padrão)
     rnf-server job-status TEXTO [OPÇÕES] registra uma execução do job de integração SAP (ex.: SUCCEEDED)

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
  --max-connections N      conexões abertas (padrão 256); no limite, fecha a que espera há mais tempo
                           por uma requisição, senão a que menos avançou no cabeçalho, e só responde
                           503 quando todas estão ocupadas com requisições
  --max-per-address N      conexões abertas de um mesmo endereço (padrão 64; além disso: 503); atrás de
                           um proxy confiável, requisições em andamento do endereço que ele informa
  --reserved-connections N das conexões, quantas ficam para requisições com sessão válida ou de
                           endereços sem login com falha recente (padrão 16); as demais recebem 503 ali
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

init:
  --demo                   carrega também os dados de demonstração (operadores DEMO e DEMO2)
  --demo-size TAMANHO      small (padrão), large (cerca de 1.000.000 de itens numa busca) ou um fator N
  --demo-today DATA        o dia a que as datas da demonstração se referem (AAAA-MM-DD; padrão: hoje)
  --demo-password SENHA    a senha dos operadores da demonstração; sem ela, uma senha é gerada e
                           mostrada uma única vez

Interface HTTP (JSON, UTF-8; respostas compactadas com gzip quando a requisição aceita):
  POST /auth/login  {"operator":"DEMO","password":"..."}  -> 200 {"token","operator","expiresAt"} | 401
  POST /auth/logout com Authorization: Bearer TOKEN        -> 204 | 401
  GET  /health                                             -> 200 {"status":"ok"}
                                                  | 503 {"status":"unavailable","problem":"..."}
  POST /rpc/SDX35000.rdmGeracaoRNF com Authorization: Bearer TOKEN e uma requisição JSON-RPC 2.0
       ou um lote: toda resposta JSON-RPC tem HTTP 200; uma requisição só de notificações, 204.
  O corpo da requisição pode vir com Content-Encoding: gzip; outras codificações são recusadas com 415.

Cada requisição é registrada na saída de erro em uma linha (método, operador, chamada, linhas, status,
resultado, duração); tokens, senhas e cabeçalhos Authorization nunca são registrados.

Código de saída: 0 sucesso, 1 falha, 2 linha de comando errada.
)";
}

}  // namespace rnf::server::app

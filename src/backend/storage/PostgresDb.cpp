#include "backend/storage/PostgresDb.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "backend/ServiceError.h"

namespace backend::storage {

namespace {

// Libpq ends its messages with a newline. Null becomes an empty string, which fail() takes as the
// sign to ask the connection for its message instead.
std::string trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Notices ("relation already exists, skipping") are not worth a line on standard error.
void ignoreNotice(void*, const char*) {}

}  // namespace

PostgresResult::~PostgresResult() {
    // Null after a move, when another object has taken over the result.
    if (_result)
        PQclear(_result);
}

int PostgresResult::rows() const {
    return PQntuples(_result);
}

bool PostgresResult::isNull(int row, int column) const {
    return PQgetisnull(_result, row, column) != 0;
}

std::string PostgresResult::text(int row, int column) const {
    // SQL NULL also reads as an empty string here, so only isNull() tells the two apart.
    return std::string(PQgetvalue(_result, row, column),
                       static_cast<std::size_t>(PQgetlength(_result, row, column)));
}

std::int64_t PostgresResult::integer(int row, int column) const {
    const char* value = PQgetvalue(_result, row, column);
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(value, value + std::strlen(value), out);
    // The whole field must parse: "12a" stops at the 'a' and throws, and so does the empty string
    // that stands for NULL.
    if (ec != std::errc() || *end != '\0')
        throw ServiceError(ErrorKind::Internal, fmt::format("storage: \"{}\" is not an integer", value));
    return out;
}

bool PostgresResult::boolean(int row, int column) const {
    // The text format sends 't' or 'f'. NULL arrives as an empty string, whose first character is
    // the terminator, so it reads as false.
    return PQgetvalue(_result, row, column)[0] == 't';
}

std::int64_t PostgresResult::affected() const {
    const char* count = PQcmdTuples(_result);
    std::int64_t out = 0;
    // Commands without a row count give an empty string, which leaves the result at 0.
    std::from_chars(count, count + std::strlen(count), out);
    return out;
}

PostgresConnection::PostgresConnection(const std::string& url) : _url(url) {
    reconnect();
}

PostgresConnection::~PostgresConnection() {
    if (_conn)
        PQfinish(_conn);
}

void PostgresConnection::reconnect() {
    if (_conn)
        PQfinish(_conn);
    _prepared.clear();
    _preparing.clear();
    _begin.clear();
    _inTransaction = _pipelined = _stuck = false;
    _unread = 0;
    _keepAt.clear();
    _kept.clear();
    // Sessions name the program in pg_stat_activity and the server's log; the URL (or PGAPPNAME)
    // may name an instance instead.
    const char* keywords[] = {"dbname", "fallback_application_name", nullptr};
    const char* values[] = {_url.c_str(), "rewards-server", nullptr};
    _conn = PQconnectdbParams(keywords, values, 1);
    if (!_conn)
        throw PostgresError("", true, "storage: out of memory while connecting to PostgreSQL");
    if (PQstatus(_conn) != CONNECTION_OK)
        throw PostgresError(
            "", true,
            fmt::format("storage: cannot connect to PostgreSQL: {}", trimmed(PQerrorMessage(_conn))));
    PQsetNoticeProcessor(_conn, ignoreNotice, nullptr);
    if (PQsetClientEncoding(_conn, "UTF8") != 0)
        throw PostgresError("", false, "storage: PostgreSQL refused the UTF8 client encoding");
    // Serialisable transactions lock what they read. A sequential scan locks the whole table, so any
    // writer anywhere conflicts with it; index scans lock only the ranges read. The tables here are
    // reached by key, so index scans are what every statement wants anyway, small tables included.
    exec("SET enable_seqscan = off");
}

bool PostgresConnection::healthy() const {
    return _conn && !_stuck && PQstatus(_conn) == CONNECTION_OK;
}

void PostgresConnection::beginLater(const char* beginSql) {
    _begin = beginSql;
    _inTransaction = true;
}

void PostgresConnection::sendBegin() {
    if (!_pipelined) {
        if (PQenterPipelineMode(_conn) != 1)
            fail(nullptr, "pipeline");
        _pipelined = true;
    }
    if (_begin.empty())
        return;
    if (PQsendQueryParams(_conn, _begin.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 1)
        fail(nullptr, "statement");
    ++_unread;
    _begin.clear();
}

void PostgresConnection::sendPrepared(const char* sql, int count, const char* const* values) {
    sendBegin();
    auto it = _prepared.find(sql);
    if (it == _prepared.end()) {
        std::string name = fmt::format("s{}", ++_names);
        if (PQsendPrepare(_conn, name.c_str(), sql, count, nullptr) != 1)
            fail(nullptr, "prepare");
        ++_unread;
        it = _prepared.emplace(sql, std::move(name)).first;
        _preparing.push_back(sql);
    }
    if (PQsendQueryPrepared(_conn, it->second.c_str(), count, values, nullptr, nullptr, 0) != 1)
        fail(nullptr, "statement");
    ++_unread;
}

PostgresResult PostgresConnection::syncAndRead() {
    if (PQpipelineSync(_conn) != 1)
        fail(nullptr, "statement");
    pg_result* last = nullptr;
    pg_result* failure = nullptr;
    bool lost = false;
    std::vector<int> keepAt = std::move(_keepAt);
    _keepAt.clear();
    _kept.clear();
    std::size_t nextKept = 0;
    for (int i = 0; i < _unread && !lost; ++i) {
        pg_result* r = PQgetResult(_conn);
        if (!r) {
            lost = true;
            break;
        }
        // Each statement's results end with a null.
        while (pg_result* extra = PQgetResult(_conn))
            PQclear(extra);
        auto status = PQresultStatus(r);
        const bool keep = nextKept < keepAt.size() && keepAt[nextKept] == i;
        if (keep)
            ++nextKept;
        if ((status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) && keep && !failure) {
            _kept.emplace_back(r);
        } else if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            if (last)
                PQclear(last);
            last = r;
        } else if (status == PGRES_PIPELINE_ABORTED || failure) {
            PQclear(r);  // skipped after the first failure, or a later one
        } else {
            failure = r;
        }
    }
    _unread = 0;
    if (!lost) {
        pg_result* sync = PQgetResult(_conn);
        lost = !sync || PQresultStatus(sync) != PGRES_PIPELINE_SYNC;
        if (sync)
            PQclear(sync);
    }
    if (lost) {
        _kept.clear();
        _stuck = true;  // nothing more can be read in order: the session is reopened
        if (last)
            PQclear(last);
        if (failure)
            fail(failure, "statement");
        throw PostgresError("", true, fmt::format("storage: the PostgreSQL session broke: {}",
                                                  trimmed(PQerrorMessage(_conn))));
    }
    if (failure) {
        _kept.clear();
        if (last)
            PQclear(last);
        for (const char* sql : _preparing)
            _prepared.erase(sql);
        _preparing.clear();
        fail(failure, "statement");
    }
    _preparing.clear();
    return PostgresResult(last);
}

void PostgresConnection::leavePipeline() {
    if (_pipelined && PQexitPipelineMode(_conn) != 1)
        _stuck = true;
    _pipelined = false;
}

void PostgresConnection::commit() {
    _begin.clear();  // nothing was sent: nothing to commit
    if (!_pipelined) {
        _inTransaction = false;
        return;
    }
    // On a failure the caller rolls back: a statement sent before the COMMIT may have failed, which
    // leaves the transaction open (and aborted) on the server until a ROLLBACK.
    if (PQsendQueryParams(_conn, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) != 1)
        fail(nullptr, "statement");
    ++_unread;
    syncAndRead();
    leavePipeline();
    _inTransaction = false;
}

void PostgresConnection::rollback() {
    _inTransaction = false;
    _begin.clear();
    if (!_pipelined || !healthy()) {
        _pipelined = false;
        return;
    }
    try {
        if (PQsendQueryParams(_conn, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1) {
            ++_unread;
            syncAndRead();
        } else {
            _stuck = true;
        }
    } catch (const PostgresError&) {
        // The session broke on the way (it is reopened) or the server had ended the transaction.
    }
    leavePipeline();
}

void PostgresConnection::sendLater(const char* sql, int count, const char* const* values) {
    if (!_inTransaction) {
        runPrepared(sql, count, values);
        return;
    }
    sendPrepared(sql, count, values);
}

void PostgresConnection::exec(const char* sql) {
    pg_result* result = PQexec(_conn, sql);
    auto status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(result, "statement");
    PQclear(result);
}

std::string PostgresConnection::param(std::string_view text) {
    // Text parameters travel as C strings: a NUL would cut the value short without a word.
    if (text.find('\0') != std::string_view::npos)
        throw ServiceError(ErrorKind::InvalidArgument, "text values may not hold a NUL character");
    return std::string(text);
}

PostgresResult PostgresConnection::runPrepared(const char* sql, int count, const char* const* values) {
    if (_inTransaction) {
        sendPrepared(sql, count, values);
        return syncAndRead();
    }
    auto it = _prepared.find(sql);
    if (it == _prepared.end()) {
        std::string name = fmt::format("s{}", ++_names);
        pg_result* prepared = PQprepare(_conn, name.c_str(), sql, count, nullptr);
        if (PQresultStatus(prepared) != PGRES_COMMAND_OK)
            fail(prepared, "prepare");
        PQclear(prepared);
        it = _prepared.emplace(sql, std::move(name)).first;
    }
    pg_result* result = PQexecPrepared(_conn, it->second.c_str(), count, values, nullptr, nullptr, 0);
    auto status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(result, "statement");
    return PostgresResult(result);
}

void PostgresConnection::fail(pg_result* result, const char* what) {
    const char* field = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string state = field ? field : "";  // the field lives in the result, cleared below
    std::string message = trimmed(result ? PQresultErrorMessage(result) : nullptr);
    if (message.empty())
        message = trimmed(PQerrorMessage(_conn));
    if (result)
        PQclear(result);
    // A broken constraint leaves the connection OK, so the error carries a state and lost is
    // false.
    bool lost = PQstatus(_conn) != CONNECTION_OK;
    throw PostgresError(std::move(state), lost, fmt::format("storage: {} failed: {}", what, message));
}

}  // namespace backend::storage

// Thin RAII wrappers over one PostgreSQL connection (libpq) and its results. Every statement is
// prepared once per connection and run with its values as bound parameters; no caller text is ever
// part of the SQL.
//
// Inside a transaction the connection saves round trips with libpq's pipeline mode: the BEGIN goes
// out with the transaction's first statement, and a statement whose result nobody reads (queryLater)
// is sent without waiting, its outcome read with the next statement's or with the COMMIT. A failure
// of such a statement is thrown there instead, which fails the transaction all the same: nothing
// after it is committed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct pg_conn;
struct pg_result;

namespace backend::storage {

// A failed statement or connection. `sqlState` is the server's five-character code, empty when the
// connection itself failed; `connectionLost` tells that the session is gone.
class PostgresError : public std::runtime_error {
  public:
    PostgresError(std::string sqlState, bool connectionLost, const std::string& message)
        : std::runtime_error(message), _sqlState(std::move(sqlState)), _connectionLost(connectionLost) {}
    const std::string& sqlState() const { return _sqlState; }
    bool connectionLost() const { return _connectionLost; }
    // The server rolled the transaction back so that a retry of the same work can succeed.
    bool serializationFailure() const { return _sqlState == "40001" || _sqlState == "40P01"; }

  private:
    std::string _sqlState;
    bool _connectionLost;
};

// Thrown by a statement that the one-player mode of a transaction (PostgresStorage.cpp) does not
// cover: the transaction is then run again in the usual way.
class PostgresOutsidePlayer : public std::exception {
  public:
    const char* what() const noexcept override { return "storage: a statement outside the player's rows"; }
};

class PostgresResult {
  public:
    explicit PostgresResult(pg_result* result) : _result(result) {}
    ~PostgresResult();
    PostgresResult(PostgresResult&& other) noexcept : _result(other._result) { other._result = nullptr; }
    PostgresResult& operator=(PostgresResult&&) = delete;
    PostgresResult(const PostgresResult&) = delete;
    PostgresResult& operator=(const PostgresResult&) = delete;

    int rows() const;
    bool isNull(int row, int column) const;
    std::string text(int row, int column) const;
    std::int64_t integer(int row, int column) const;
    bool boolean(int row, int column) const;
    // Rows an INSERT, UPDATE or DELETE touched.
    std::int64_t affected() const;

  private:
    pg_result* _result;
};

class PostgresConnection {
  public:
    // `url` is a postgresql:// connection URI; it may carry a password, so it is never logged.
    explicit PostgresConnection(const std::string& url);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // Runs SQL without parameters (schema, settings); several statements are allowed. Not inside a
    // transaction begun with beginLater.
    void exec(const char* sql);

    // A transaction: `beginSql` (a BEGIN) is sent with the first statement; commit() sends COMMIT
    // after what is still unanswered and waits for all of it; rollback() ends the transaction
    // whatever state it is in (never throws).
    void beginLater(const char* beginSql);
    void commit();
    void rollback();

    // As query, inside a transaction without waiting for the result (which is not wanted); outside
    // one, it runs at once.
    template <class... Args>
    void queryLater(const char* sql, const Args&... args) {
        refuseOutsidePlayer();
        playerQueryLater(sql, args...);
    }

    // Runs a statement with bound parameters ($1, $2, ...). `sql` must be a string literal: the
    // prepared statement is cached per connection by its address.
    template <class... Args>
    PostgresResult query(const char* sql, const Args&... args) {
        refuseOutsidePlayer();
        return playerQuery(sql, args...);
    }

    // One-player mode: from onePlayer(true) to onePlayer(false), query and queryLater throw
    // PostgresOutsidePlayer, and only these two run, for the statements written for that mode.
    void onePlayer(bool on) {
        _onePlayer = on;
        _outsidePlayer = false;
    }
    // Throws PostgresOutsidePlayer, and remembers it: a body that caught it must not commit.
    [[noreturn]] void outsidePlayer() {
        _outsidePlayer = true;
        throw PostgresOutsidePlayer();
    }
    bool wentOutsidePlayer() const { return _outsidePlayer; }
    template <class... Args>
    void playerQueryLater(const char* sql, const Args&... args) {
        std::array<std::string, sizeof...(Args)> values{param(args)...};
        std::array<const char*, sizeof...(Args) + 1> pointers{};
        for (std::size_t i = 0; i < values.size(); ++i)
            pointers[i] = values[i].c_str();
        sendLater(sql, static_cast<int>(values.size()), pointers.data());
    }
    // As playerQueryLater, but the result is kept: takeAhead() answers the kept ones, in order,
    // once the next statement that waits has been answered.
    template <class... Args>
    void playerQueryAhead(const char* sql, const Args&... args) {
        std::array<std::string, sizeof...(Args)> values{param(args)...};
        std::array<const char*, sizeof...(Args) + 1> pointers{};
        for (std::size_t i = 0; i < values.size(); ++i)
            pointers[i] = values[i].c_str();
        sendPrepared(sql, static_cast<int>(values.size()), pointers.data());
        _keepAt.push_back(_unread - 1);
    }
    std::vector<PostgresResult> takeAhead() { return std::move(_kept); }
    template <class... Args>
    PostgresResult playerQuery(const char* sql, const Args&... args) {
        std::array<std::string, sizeof...(Args)> values{param(args)...};
        std::array<const char*, sizeof...(Args) + 1> pointers{};
        for (std::size_t i = 0; i < values.size(); ++i)
            pointers[i] = values[i].c_str();
        return runPrepared(sql, static_cast<int>(values.size()), pointers.data());
    }

    // False once the session broke; reconnect() then opens a fresh one.
    bool healthy() const;
    void reconnect();

  private:
    void refuseOutsidePlayer() {
        if (_onePlayer)
            outsidePlayer();
    }
    static std::string param(std::string_view text);
    static std::string param(const std::string& text) { return param(std::string_view(text)); }
    static std::string param(const char* text) { return param(std::string_view(text)); }
    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    static std::string param(T value) {
        if constexpr (std::is_same_v<T, bool>)
            return value ? "true" : "false";
        else
            return std::to_string(value);
    }

    PostgresResult runPrepared(const char* sql, int count, const char* const* values);
    void sendLater(const char* sql, int count, const char* const* values);
    // Pipeline mode: sends the BEGIN still waiting, then the statement (preparing it first).
    void sendBegin();
    void sendPrepared(const char* sql, int count, const char* const* values);
    // Ends the pipeline's segment and reads every result sent; throws the first failure. Answers
    // the last statement's result.
    PostgresResult syncAndRead();
    void leavePipeline();
    [[noreturn]] void fail(pg_result* result, const char* what);

    std::string _url;
    pg_conn* _conn = nullptr;
    std::map<const char*, std::string> _prepared;  // SQL literal -> statement name on this session
    std::string _begin;        // the BEGIN not sent yet
    bool _inTransaction = false;  // between beginLater and commit/rollback
    bool _pipelined = false;   // in libpq's pipeline mode
    int _unread = 0;           // results sent for and not read yet
    std::vector<int> _keepAt;  // which of them playerQueryAhead keeps
    std::vector<PostgresResult> _kept;
    std::vector<const char*> _preparing;  // prepared in the unread part: forgotten if it fails
    std::uint64_t _names = 0;  // statement names handed out on this session
    bool _stuck = false;       // the pipeline could not be left: the session is reopened
    bool _onePlayer = false;   // only playerQuery and playerQueryLater run
    bool _outsidePlayer = false;  // one-player mode was left since onePlayer(true)
};

}  // namespace backend::storage

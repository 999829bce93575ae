#include "Mongo/MongoDriverDatabase.h"

#include "Base/Unicode.h"
#include "Net/NetworkError.h"
#include "Net/StreamSocket.h"
#include "Net/TLSClientContext.h"

#include "Base/OutOfMemory.h"
#include "Base/TextContainment.h"
#include "Base/UUID.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Mongo/MongoBSON.h"
#include "Mongo/MongoCommandParser.h"
#include "Mongo/MongoConnectionText.h"
#include "Mongo/MongoError.h"
#include "Mongo/MongoLibrary.h"
#include "Mongo/MongoReplyGuard.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>

namespace velm {
namespace {

const char* const closedMessage = "Database is closed";
// The server's code for an operation that killOp ended.
constexpr std::uint32_t interruptedCode = 11601;
// How long cancel() waits for its own connection and each of its two commands.
constexpr std::int32_t cancelTimeoutMsec = 5000;
const char* const unreadableLineText = "The MongoDB console reads find and aggregate lines.";

// The client logs its tracing and debugging lines too; only warnings and worse reach stderr.
void logWarnings(mongoc_log_level_t level, const char* domain, const char* message, void* data) {
    if (level <= MONGOC_LOG_LEVEL_WARNING)
        libmongoc().mongoc_log_default_handler(level, domain, message, data);
}

void initialiseClientLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        libmongoc().mongoc_init();
        libmongoc().mongoc_log_set_handler(logWarnings, nullptr);
    });
}

struct CollectionCloser {
    void operator()(mongoc_collection_t* collection) const noexcept {
        libmongoc().mongoc_collection_destroy(collection);
    }
};
struct CursorCloser {
    void operator()(mongoc_cursor_t* cursor) const noexcept { libmongoc().mongoc_cursor_destroy(cursor); }
};
using Collection = std::unique_ptr<mongoc_collection_t, CollectionCloser>;
using Cursor = std::unique_ptr<mongoc_cursor_t, CursorCloser>;

void appendComment(bson_t* options, const std::string& comment) {
    libbson().bson_append_utf8(options, "comment", -1, comment.c_str(), static_cast<int>(comment.size()));
}

// MongoDB reads a limit of 0 as "no limit": the smallest limit sent is 1.
MongoBSONDocument limitOptions(std::int64_t limit, std::int64_t skip) {
    MongoBSONDocument options(libbson().bson_new());
    bson_t* into = options.get(); // as bson_t, the pointer carries the alignment libbson gave it
    libbson().bson_append_int64(into, "limit", -1, std::max<std::int64_t>(limit, 1));
    if (skip > 0)
        libbson().bson_append_int64(into, "skip", -1, skip);
    return options;
}

} // namespace

void MongoDriverDatabase::ClientCloser::operator()(_mongoc_client_t* client) const noexcept {
    libmongoc().mongoc_client_destroy(client);
}

void MongoDriverDatabase::DatabaseCloser::operator()(_mongoc_database_t* database) const noexcept {
    libmongoc().mongoc_database_destroy(database);
}

void MongoDriverDatabase::UriCloser::operator()(_mongoc_uri_t* uri) const noexcept {
    libmongoc().mongoc_uri_destroy(uri);
}

// One operation of a call on the server: it carries a comment of its own, by which cancel() finds it
// there, and does not start once a cancel was asked during the call.
class MongoDriverDatabase::Operation {
public:
    explicit Operation(MongoDriverDatabase& database) : database_(database) {
        std::lock_guard lock(database.runningMutex_);
        if (database.cancelAsked_)
            throw VelmError::cancelled();
        comment_ = database.operationPrefix_ + std::to_string(++database.operations_);
        database.runningComment_ = comment_;
    }
    ~Operation() {
        std::lock_guard lock(database_.runningMutex_);
        database_.runningComment_.clear();
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    const std::string& comment() const { return comment_; }

private:
    MongoDriverDatabase& database_;
    std::string comment_;
};

std::string MongoDriverDatabase::connectionString(const SavedConnection& connection, const std::string& password,
                                                  const std::string& host, std::int64_t port) {
    return MongoConnectionText::build(connection, password, host, port);
}

MongoDriverDatabase::MongoDriverDatabase(const SavedConnection& connection, const std::string& password,
                                         const std::string& host, std::int64_t port)
    : password_(password), operationPrefix_("Velm " + UUID::random().uuidString() + " ") {
    initialiseClientLibrary();
    std::string text = connectionString(connection, password, host, port);
    bson_error_t error{};
    std::unique_ptr<mongoc_uri_t, UriCloser> uri(libmongoc().mongoc_uri_new_with_error(text.c_str(), &error));
    if (!uri) {
        // The text's own password is hidden too, for a saved text that still holds one.
        if (std::optional<std::string> own = MongoConnectionText::withoutPassword(text).password)
            password_ = *own;
        fail(&error);
    }
    if (const char* password = libmongoc().mongoc_uri_get_password(uri.get()))
        password_ = password;
    // Once connected, an operation waits as long as the server works on it (the library's own bound is
    // five minutes); the user cancels a wait, and keep-alive notices a server that is gone.
    if (!libmongoc().mongoc_uri_has_option(uri.get(), MONGOC_URI_SOCKETTIMEOUTMS))
        libmongoc().mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SOCKETTIMEOUTMS,
                                                   std::numeric_limits<std::int32_t>::max());
    if (unicode::trimmed(connection.httpURL).empty() && connection.sslMode != SSLMode::disable)
        requireTLSAnswer(host, port);
    const char* name = libmongoc().mongoc_uri_get_database(uri.get());
    databaseName_ = name && *name ? name : "admin";
    // Compressed replies would reach the client's parser unchecked (see MongoReplyGuard).
    libmongoc().mongoc_uri_set_compressors(uri.get(), nullptr);
    cancelURI_.reset(libmongoc().mongoc_uri_copy(uri.get()));
    for (const char* option : {MONGOC_URI_CONNECTTIMEOUTMS, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, MONGOC_URI_SOCKETTIMEOUTMS})
        libmongoc().mongoc_uri_set_option_as_int32(cancelURI_.get(), option, cancelTimeoutMsec);
    client_.reset(libmongoc().mongoc_client_new_from_uri_with_error(uri.get(), &error));
    if (!client_)
        fail(&error);
    guard_ = std::make_unique<MongoReplyGuard>(client_.get());
    libmongoc().mongoc_client_set_error_api(client_.get(), MONGOC_ERROR_API_VERSION_2);
    database_.reset(libmongoc().mongoc_client_get_database(client_.get(), databaseName_.c_str()));
    // The client connects on first use: a ping makes a wrong host, port or login fail here.
    bson_t* ping = libbson().bson_new();
    libbson().bson_append_int32(ping, "ping", -1, 1);
    bool answered = libmongoc().mongoc_database_command_simple(database_.get(), ping, nullptr, nullptr, &error);
    libbson().bson_destroy(ping);
    if (!answered)
        fail(&error);
}

MongoDriverDatabase::~MongoDriverDatabase() = default;

void MongoDriverDatabase::requireTLSAnswer(const std::string& host, std::int64_t port) {
    // The client library would try a server without TLS until its selection gives up, and then say
    // only that no suitable server was found: a handshake of its own names the cause at once.
    if (port < 1 || port > 65535)
        return;
    try {
        StreamSocket probe;
        const auto now = std::chrono::steady_clock::now();
        probe.connect(host, static_cast<std::uint16_t>(port), now + std::chrono::seconds(10));
        // Verifying against the system's roots: a server the client library would refuse is not talked
        // to past its certificate here either.
        probe.startTLS(TLSClientContext(TLSClientOptions{}), host,
                       std::chrono::steady_clock::now() + std::chrono::seconds(10));
    } catch (const NetworkError& error) {
        if (error.cause() == NetworkError::Cause::noTLS)
            throw VelmError::message(error.text());
        // Anything else is for the client library to meet and report in its own words.
    }
}

namespace {

// What the client library's error domain says of the failure.
VelmError::Kind kindOf(std::uint32_t domain) {
    switch (domain) {
    case MONGOC_ERROR_STREAM:
    case MONGOC_ERROR_SERVER_SELECTION:
        return VelmError::Kind::connectionLost;
    case MONGOC_ERROR_QUERY:
    case MONGOC_ERROR_INSERT:
    case MONGOC_ERROR_COMMAND:
    case MONGOC_ERROR_COLLECTION:
    case MONGOC_ERROR_WRITE_CONCERN:
    case MONGOC_ERROR_SERVER:
    case MONGOC_ERROR_TRANSACTION:
        return VelmError::Kind::serverError;
    default:
        return VelmError::Kind::failed;
    }
}

} // namespace

void MongoDriverDatabase::fail(const void* error) const {
    const auto* e = static_cast<const bson_error_t*>(error);
    // After a cancel only the server's word that it interrupted the operation says that it stopped;
    // after any other failure it may still run there.
    bool survived = true;
    {
        std::lock_guard lock(runningMutex_);
        if (cancelAsked_)
            survived = (e->domain == MONGOC_ERROR_SERVER || e->domain == MONGOC_ERROR_QUERY) &&
                       e->code == interruptedCode;
    }
    // The library only says that a read failed; the guard knows which reply was refused and why.
    if (guard_)
        if (std::string refused = guard_->takeFailure(); !refused.empty())
            throw MongoError(std::move(refused), e->domain, e->code, VelmError::Kind::failed, survived);
    throw MongoError(MongoConnectionText::hidingPassword(e->message, password_), e->domain, e->code, kindOf(e->domain),
                     survived);
}

_mongoc_database_t* MongoDriverDatabase::openDatabase() {
    if (!database_)
        throw VelmError::message(closedMessage);
    {
        std::lock_guard lock(runningMutex_);
        cancelAsked_ = false;
    }
    // A refusal the library recovered from (by reading again elsewhere) is no longer news.
    guard_->takeFailure();
    return database_.get();
}

void MongoDriverDatabase::close() {
    database_.reset();
    client_.reset();
}

void MongoDriverDatabase::cancel() noexcept {
    std::string comment;
    {
        std::lock_guard lock(runningMutex_);
        // Asked between two operations of a call, the cancel still stops the next one from starting.
        cancelAsked_ = true;
        if (runningComment_.empty())
            return;
        comment = runningComment_;
    }
    try {
        killOperation(comment);
    } catch (...) {
        // The operation goes on; the call's own failure, if any, tells that it was not stopped.
    }
}

void MongoDriverDatabase::killOperation(const std::string& comment) const {
    if (!cancelURI_)
        return;
    bson_error_t error{};
    // The guard outlives the client, which holds its streams.
    std::unique_ptr<MongoReplyGuard> guard;
    std::unique_ptr<_mongoc_client_t, ClientCloser> client(
        libmongoc().mongoc_client_new_from_uri_with_error(cancelURI_.get(), &error));
    if (!client)
        return;
    guard = std::make_unique<MongoReplyGuard>(client.get());
    libmongoc().mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
    std::unique_ptr<_mongoc_database_t, DatabaseCloser> admin(libmongoc().mongoc_client_get_database(client.get(), "admin"));
    // This user's operations carrying the comment: the command itself, or a later getMore of its cursor.
    // The comment is the prefix (a UUID) and a number: nothing in it needs escaping.
    MongoBSONDocument question = MongoBSON::filterDocument(
        R"({"currentOp": 1, "$ownOps": true, "$or": [{"command.comment": ")" + comment +
        R"("}, {"cursor.originatingCommand.comment": ")" + comment + R"("}]})");
    bson_t answer;
    const bool answered =
        libmongoc().mongoc_database_command_simple(admin.get(), question.get(), nullptr, &answer, &error);
    std::vector<MongoBSONDocument> kills;
    bson_iter_t operations;
    bson_iter_t operation;
    if (answered && libbson().bson_iter_init_find(&operations, &answer, "inprog") &&
        libbson().bson_iter_type(&operations) == BSON_TYPE_ARRAY &&
        libbson().bson_iter_recurse(&operations, &operation)) {
        while (libbson().bson_iter_next(&operation)) {
            bson_iter_t field;
            if (libbson().bson_iter_type(&operation) != BSON_TYPE_DOCUMENT ||
                !libbson().bson_iter_recurse(&operation, &field))
                continue;
            while (libbson().bson_iter_next(&field)) {
                if (std::string_view(libbson().bson_iter_key(&field)) != "opid")
                    continue;
                // An operation id is a number on a mongod and "shard:number" text on a mongos; it goes back as it came.
                MongoBSONDocument kill(libbson().bson_new());
                bson_t* into = kill.get();
                libbson().bson_append_int32(into, "killOp", -1, 1);
                libbson().bson_append_iter(into, "op", -1, &field);
                kills.push_back(std::move(kill));
                break;
            }
        }
    }
    libbson().bson_destroy(&answer);
    for (const MongoBSONDocument& kill : kills) {
        bson_t reply;
        libmongoc().mongoc_database_command_simple(admin.get(), kill.get(), nullptr, &reply, &error);
        libbson().bson_destroy(&reply);
    }
}

std::vector<SchemaObject> MongoDriverDatabase::schemaObjects() {
    bson_error_t error{};
    char** names = libmongoc().mongoc_database_get_collection_names_with_opts(openDatabase(), nullptr, &error);
    if (!names)
        fail(&error);
    std::vector<std::string> sorted;
    for (char** name = names; *name; ++name)
        sorted.emplace_back(*name);
    libbson().bson_strfreev(names);
    // Plain byte order: capitals before small letters, the same in every locale.
    std::sort(sorted.begin(), sorted.end());
    std::vector<SchemaObject> objects;
    objects.reserve(sorted.size());
    for (std::string& name : sorted)
        objects.push_back(SchemaObject{SchemaObject::Kind::table, std::move(name), std::nullopt, databaseName_});
    return objects;
}

std::vector<TableColumn> MongoDriverDatabase::columns(const std::string&) {
    return {
        TableColumn{0, "_id", "ObjectId", true, std::nullopt, 1},
        TableColumn{1, "document", "Document", false, std::nullopt, 0},
    };
}

std::vector<StatementEffect> MongoDriverDatabase::effects(const std::string& sql) {
    std::vector<StatementEffect> effects;
    for (MongoCommand& command : MongoCommandParser::commands(sql)) {
        const bool readOnly = command.isReadOnly();
        effects.push_back(StatementEffect{std::move(command.raw), readOnly});
    }
    return effects;
}

std::vector<QueryPage> MongoDriverDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    std::vector<MongoCommand> commands = MongoCommandParser::commands(sql);
    // Nothing runs when a line cannot: a script is not half run for a line the console cannot read.
    for (const MongoCommand& command : commands)
        if (command.kind == MongoCommand::Kind::unreadable)
            throw VelmError::message(unreadableLineText);
    openDatabase();
    std::vector<QueryPage> pages;
    for (MongoCommand& command : commands) {
        CommandResult result = runCommand(command, rowLimit);
        QueryPage page;
        page.sql = std::move(command.raw);
        page.columns = {"document"};
        page.rows = std::move(result.rows);
        page.truncated = result.truncated;
        page.readOnly = command.isReadOnly();
        pages.push_back(std::move(page));
    }
    return pages;
}

MongoDriverDatabase::CommandResult MongoDriverDatabase::runCommand(const MongoCommand& command,
                                                                   std::int64_t rowLimit) {
    _mongoc_database_t* database = database_.get();
    std::int64_t kept = std::max<std::int64_t>(rowLimit, 0);
    Collection collection(libmongoc().mongoc_database_get_collection(database, command.collection.c_str()));
    Cursor cursor;
    // A find is limited on the server. An aggregate is read one document past the limit, enough to
    // know that it was cut; the rest stays on the server and the cursor is closed.
    std::int64_t wanted = 0;
    const Operation operation(*this);
    if (command.kind == MongoCommand::Kind::find) {
        MongoBSONDocument filter = MongoBSON::filterDocument(command.jsonBody);
        MongoBSONDocument options = limitOptions(rowLimit, 0);
        appendComment(options.get(), operation.comment());
        // The second argument names the fields to return; it never narrows the documents.
        if (!unicode::trimmed(command.projection).empty()) {
            MongoBSONDocument projection = MongoBSON::filterDocument(command.projection);
            bson_t* into = options.get();
            libbson().bson_append_document(into, "projection", -1, projection.get());
        }
        cursor.reset(
            libmongoc().mongoc_collection_find_with_opts(collection.get(), filter.get(), options.get(), nullptr));
        wanted = std::max<std::int64_t>(rowLimit, 1);
    } else {
        MongoBSONDocument pipeline = MongoBSON::pipelineStages(command.jsonBody);
        MongoBSONDocument options(libbson().bson_new());
        appendComment(options.get(), operation.comment());
        cursor.reset(libmongoc().mongoc_collection_aggregate(collection.get(), MONGOC_QUERY_NONE, pipeline.get(),
                                                             options.get(), nullptr));
        wanted = kept + 1;
    }
    CommandResult result;
    result.rows.reserve(kept);
    std::int64_t received = drain(cursor.get(), wanted, kept, [&](std::span<const std::uint8_t> document) {
        result.rows.appendText(MongoBSON::documentText(document));
        result.rows.finishRow();
    });
    result.truncated = command.kind == MongoCommand::Kind::find ? received >= rowLimit : received > kept;
    return result;
}

std::int64_t MongoDriverDatabase::drain(_mongoc_cursor_t* cursor, std::int64_t wanted, std::int64_t kept,
                                        const std::function<void(std::span<const std::uint8_t>)>& each) {
    std::int64_t received = 0;
    try {
        const bson_t* document = nullptr;
        // The limit holds even against a server that sends more.
        while (received < wanted && libmongoc().mongoc_cursor_next(cursor, &document))
            if (received++ < kept)
                each(MongoBSON::bytes(document));
    } catch (const std::bad_alloc&) {
        throw outOfMemoryError();
    }
    bson_error_t error{};
    if (received < wanted && libmongoc().mongoc_cursor_error(cursor, &error))
        fail(&error);
    return received;
}

TablePage MongoDriverDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                          const std::vector<RowPredicate>& filters) {
    _mongoc_database_t* database = openDatabase();
    // The lookup name is "database.collection"; a collection's own name may hold periods too.
    std::string prefix = databaseName_ + ".";
    std::string name = table.starts_with(prefix) ? table.substr(prefix.size()) : table;
    Collection collection(libmongoc().mongoc_database_get_collection(database, name.c_str()));
    MongoBSONDocument everything(libbson().bson_new());

    auto usable = std::find_if(filters.begin(), filters.end(),
                               [](const RowPredicate& p) { return p.enabled && !p.value.empty(); });
    TablePage page;
    page.columns = {"_id", "document"};
    const std::int64_t kept = std::max<std::int64_t>(limit, 0);
    const std::int64_t skip = std::max<std::int64_t>(offset, 0);
    page.rows.reserve(kept);
    auto add = [&](std::span<const std::uint8_t> document, std::string text) {
        page.rows.appendText(MongoBSON::idText(document));
        page.rows.appendText(text);
        page.rows.finishRow();
    };
    if (usable == filters.end()) {
        {
            const Operation operation(*this);
            MongoBSONDocument options = limitOptions(limit, skip);
            appendComment(options.get(), operation.comment());
            Cursor cursor(libmongoc().mongoc_collection_find_with_opts(collection.get(), everything.get(),
                                                                        options.get(), nullptr));
            drain(cursor.get(), std::max<std::int64_t>(limit, 1), kept, [&](std::span<const std::uint8_t> document) {
                add(document, MongoBSON::documentText(document));
            });
        }
        const Operation operation(*this);
        MongoBSONDocument options(libbson().bson_new());
        appendComment(options.get(), operation.comment());
        bson_error_t error{};
        const std::int64_t count = libmongoc().mongoc_collection_count_documents(
            collection.get(), everything.get(), options.get(), nullptr, nullptr, &error);
        if (count < 0)
            fail(&error);
        page.totalCount = count;
    } else {
        // The value is looked for in each document's text, which the server cannot match: every
        // document is read, the matching ones counted, and the page's window kept.
        const unicode::TextContainment containment(usable->value);
        const Operation operation(*this);
        MongoBSONDocument options(libbson().bson_new());
        appendComment(options.get(), operation.comment());
        Cursor cursor(
            libmongoc().mongoc_collection_find_with_opts(collection.get(), everything.get(), options.get(), nullptr));
        std::int64_t matching = 0;
        drain(cursor.get(), std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
              [&](std::span<const std::uint8_t> document) {
                  std::string text = MongoBSON::documentText(document);
                  if (!containment.in(text))
                      return;
                  if (matching >= skip && matching - skip < kept)
                      add(document, std::move(text));
                  ++matching;
              });
        page.totalCount = matching;
    }
    page.rowIDs.assign(page.rows.size(), std::nullopt);
    page.editable = false;
    return page;
}

void MongoDriverDatabase::insertDefaultRow(const std::string&) {
    throw VelmError::message("Use the Mongo console to insert documents.");
}

void MongoDriverDatabase::deleteRow(const std::string&, const std::string&) {
    throw VelmError::message("Document deletes are not enabled from the grid in this build.");
}

void MongoDriverDatabase::updateCell(const std::string&, const std::string&, const std::string&, const SQLValue&) {
    throw VelmError::message("Document edits are not enabled from the grid in this build.");
}

} // namespace velm

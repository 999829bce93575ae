/*
 * Turns the tokens of one request into actions for its caller: column metadata opens a result set,
 * later tokens fill it, and a done token closes it or ends the request. The result mode of
 * context_ decides whether rows are stored in result sets or go to rowStreamStateMachine_, which
 * also decides when reads are held. The first error is kept in activeError_ and settles the
 * outcome, though tokens are still taken in until the final done token. That token resets the
 * machine for the next use.
 */
#include "ZEZUZU/Connection/StatementStateMachine.h"

#include <algorithm>
#include <utility>

namespace zezuzu {

namespace {

using Done = TDSBackendMessage::Done;

using Mode = TDSRequestContext::ResultMode;

bool hasMore(const Done& token) {
    return token.status.contains(Done::Status::more);
}

} // namespace

const char* StatementStateMachine::describe(DoneTokenKind kind) {
    switch (kind) {
    case DoneTokenKind::done:
        return "done";
    case DoneTokenKind::doneProc:
        return "doneProc";
    case DoneTokenKind::doneInProc:
        return "doneInProc";
    }
    return "done";
}

// Shared by result columns, alternate columns and output parameters, so their type metadata is
// filled alike. Base table, key and order details come later, from colInfoReceived and
// markOrderBy.
TDSColumn StatementStateMachine::column(std::uint32_t userType, std::uint16_t flags,
                                        const TDSBackendMessage::ColMetadata::TypeInfo& typeInfo, std::string name) {
    TDSColumn column;
    column.name = std::move(name);
    column.dataType = typeInfo.dataType;
    TDSColumn::Metadata& metadata = column.metadata;
    metadata.userType = userType;
    metadata.flags = flags;
    metadata.length = typeInfo.length;
    metadata.collation = typeInfo.collation;
    metadata.precision = typeInfo.precision;
    metadata.scale = typeInfo.scale;
    metadata.tableName = typeInfo.tableName;
    if (typeInfo.udtInfo) {
        const auto& udt = *typeInfo.udtInfo;
        metadata.udtInfo =
            TDSColumn::Metadata::UDTInfo{udt.databaseName, udt.schemaName, udt.typeName, udt.assemblyQualifiedName};
    }
    if (typeInfo.xmlInfo) {
        const auto& xml = *typeInfo.xmlInfo;
        metadata.xmlInfo = TDSColumn::Metadata::XMLInfo{xml.databaseName, xml.owningSchema, xml.schemaCollection};
    }
    return column;
}

StatementStateMachine::StatementStateMachine(std::shared_ptr<const TDSRequestContext> context,
                                             std::function<void(const std::string&)> debugLog)
    : context_(std::move(context)), debugLog_(std::move(debugLog)) {}

void StatementStateMachine::debug(const std::string& line) const {
    if (debugLog_) {
        debugLog_(line);
    }
}

StatementStateMachine::Action StatementStateMachine::colMetadataReceived(const TDSBackendMessage::ColMetadata& token) {
    // A new column list makes the shared list and its handle stale, so both are dropped and the
    // next row builds them from the new columns.
    activeColumns_.clear();
    activeRowsColumns_.reset();
    columnsHandle_.reset();
    for (const auto& record : token.columns) {
        activeColumns_.push_back(column(record.userType, record.flags, record.typeInfo, record.name));
    }
    activeTableNames_.clear();
    std::optional<TDSTask::RowStreamPromise> promise = context_->rowStreamPromise();
    // A request gives out at most one stream; a later column list, such as that of a second
    // select, only replaces activeColumns_. An error clears activeRowStreamStarted_, but
    // rowStreamHandedOut_ stays set until reset, so no second stream opens after a failure.
    if (context_->resultMode() != Mode::rowStream || !promise || activeRowStreamStarted_ || rowStreamHandedOut_) {
        return Wait{};
    }
    activeRowStreamStarted_ = true;
    rowStreamHandedOut_ = true;
    rowStreamStateMachine_.emplace();
    return SucceedRowStream{std::move(*promise), activeColumns_};
}

StatementStateMachine::Action StatementStateMachine::colInfoReceived(const TDSBackendMessage::ColInfo& token) {
    using Status = TDSBackendMessage::ColInfo::Column::Status;
    activeRowsColumns_.reset();
    columnsHandle_.reset();
    for (const auto& record : token.columns) {
        // Column numbers count from 1: with 3 active columns, 1 to 3 map to indexes 0 to 2, while
        // 0 and 4 are skipped.
        if (record.columnNumber == 0 || record.columnNumber > activeColumns_.size()) {
            continue;
        }
        TDSColumn::Metadata& metadata = activeColumns_[record.columnNumber - 1].metadata;
        metadata.tableNumber = record.tableNumber;
        // The name can be resolved only when the table names came first; otherwise the column
        // keeps just the table number.
        if (record.tableNumber != 0 && record.tableNumber <= activeTableNames_.size()) {
            metadata.baseTableName = activeTableNames_[record.tableNumber - 1];
        }
        metadata.baseColumnName = record.baseColumnName;
        metadata.isExpression = record.status.contains(Status::expression);
        metadata.isKey = record.status.contains(Status::key);
        metadata.isHidden = record.status.contains(Status::hidden);
    }
    return Wait{};
}

StatementStateMachine::Action
StatementStateMachine::dataClassificationReceived(const TDSBackendMessage::DataClassification& token) {
    // Classifications match columns by position, so the shorter list sets the limit: 5 entries for
    // 3 active columns use the first 3.
    const std::size_t count = std::min(token.columns.size(), activeColumns_.size());
    activeRowsColumns_.reset();
    columnsHandle_.reset();
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<TDSColumn::Metadata::SensitivityClassification> classifications;
        for (const auto& property : token.columns[i].properties) {
            // An index past either list drops this property alone; the column keeps its others.
            if (property.labelIndex >= token.labels.size() ||
                property.informationTypeIndex >= token.informationTypes.size()) {
                continue;
            }
            const auto& label = token.labels[property.labelIndex];
            const auto& type = token.informationTypes[property.informationTypeIndex];
            classifications.push_back({label.name, label.id, type.name, type.id, property.rank});
        }
        activeColumns_[i].metadata.sensitivityClassifications = std::move(classifications);
    }
    return Wait{};
}

StatementStateMachine::Action StatementStateMachine::altMetadataReceived(const TDSBackendMessage::AltMetadata& token) {
    TDSAlternateResultSet set;
    set.id = token.id;
    set.byColumns = token.byColumns;
    for (const auto& record : token.columns) {
        TDSColumn built = column(record.userType, record.flags, record.typeInfo, record.name);
        built.metadata.alternateOperation = record.op;
        built.metadata.alternateOperand = record.operand;
        set.columns.push_back(std::move(built));
    }
    auto existing = std::find_if(activeAlternateResultSets_.begin(), activeAlternateResultSets_.end(),
                                 [&](const TDSAlternateResultSet& s) { return s.id == token.id; });
    // There is one set per id, so new metadata for a known id replaces the whole set, including
    // the rows gathered under it.
    if (existing != activeAlternateResultSets_.end()) {
        *existing = std::move(set);
    } else {
        activeAlternateResultSets_.push_back(std::move(set));
    }
    return Wait{};
}

StatementStateMachine::Action StatementStateMachine::altRowReceived(const TDSBackendMessage::AltRow& token) {
    auto existing = std::find_if(activeAlternateResultSets_.begin(), activeAlternateResultSets_.end(),
                                 [&](const TDSAlternateResultSet& s) { return s.id == token.id; });
    if (existing != activeAlternateResultSets_.end()) {
        existing->rows.emplace_back(existing->columns, token.values);
    }
    return Wait{};
}

StatementStateMachine::Action StatementStateMachine::rowReceived(const TDSBackendMessage::Row& token) {
    // True for the first row of a result set and after a token has changed the columns. Setting
    // the counter to 0 makes the next block create a handle on the new list.
    if (!activeRowsColumns_) {
        activeRowsColumns_ = std::make_shared<const std::vector<TDSColumn>>(activeColumns_);
        rowsOnColumnsHandle_ = 0;
    }
    // Rows hand on one column list, but through a handle of their own for every few of them: a handle
    // the event loop makes rows with is not the one the consumer's thread lets rows go of, so the two
    // do not write the same reference count for every row.
    if (rowsOnColumnsHandle_ == 0) {
        // The aliasing constructor yields a pointer to the shared list but counts references on
        // owner, which has a control block of its own. Owner in turn holds a reference to the
        // list, so the list lives as long as any handle to it.
        auto owner = std::make_shared<std::shared_ptr<const std::vector<TDSColumn>>>(activeRowsColumns_);
        columnsHandle_ = std::shared_ptr<const std::vector<TDSColumn>>(owner, owner->get());
    }
    // The counter wraps to 0 after rowsPerColumnsHandle rows. If that were 4, rows 1 to 4 would
    // share a handle and row 5 would get a new one.
    rowsOnColumnsHandle_ = (rowsOnColumnsHandle_ + 1) % rowsPerColumnsHandle;
    // The row stays a view of the bytes it came in; its values are decoded when they are read.
    TDSRow row(columnsHandle_, token);
    if (activeRowStreamStarted_) {
        // Rows of the result sets after the stream's own belong to nobody.
        if (rowStreamStateMachine_ && !rowStreamSetEnded_) {
            rowStreamStateMachine_->receivedRow(std::move(row));
        }
    } else if (context_->resultMode() == Mode::rowStream) {
        // Rows that follow a stream error also end up here, because the error cleared
        // activeRowStreamStarted_.
        debug("dropping row for row-stream request before stream exists");
    } else {
        activeRows_.push_back(std::move(row));
    }
    return Wait{};
}

StatementStateMachine::Action StatementStateMachine::returnValueReceived(const TDSBackendMessage::ReturnValue& token) {
    TDSOutputParameter parameter;
    parameter.ordinal = token.ordinal;
    parameter.name = token.name;
    parameter.status = token.status;
    parameter.userType = token.userType;
    parameter.flags = token.flags;
    parameter.dataType = token.typeInfo.dataType;
    parameter.metadata = column(token.userType, token.flags, token.typeInfo, {}).metadata;
    parameter.value = token.value;
    activeOutputParameters_.push_back(std::move(parameter));
    return Wait{};
}

StatementStateMachine::Action StatementStateMachine::errorReceived(TDSSQLError error) {
    if (activeTaskFailed_) {
        // Later server errors are added to the first one. This matters for a buffered query, whose
        // context is failed only at the final done token; void and stream requests have been
        // failed by now.
        if (error.serverInfo() && activeError_) {
            std::vector<TDSSQLError::ServerInfo> errors = activeError_->serverErrors();
            errors.push_back(*error.serverInfo());
            if (!activeError_->serverInfo()) {
                activeError_->setServerInfo(error.serverInfo());
            }
            activeError_->setServerErrors(std::move(errors));
        }
        return Wait{};
    }
    // The query is set before the error is stored, so both the stored error and the one passed on
    // carry it.
    error.setQuery(context_->query());
    activeError_ = error;
    activeTaskFailed_ = true;
    switch (context_->resultMode()) {
    case Mode::voidResult:
        context_->fail(error);
        return Wait{};
    case Mode::rowStream: {
        // Tells whether the consumer already has a stream: if so, the error must travel through
        // it; if not, the context is failed instead.
        const bool started = std::exchange(activeRowStreamStarted_, false);
        if (rowStreamStateMachine_) {
            rowStreamStateMachine_->fail();
        }
        if (started) {
            return ForwardStreamError{std::move(error)};
        }
        context_->fail(error);
        return Wait{};
    }
    case Mode::bufferedQueryResult:
        // Nothing is failed yet: doneReceived does it at the final done token, when errors still
        // to come have been added to activeError_.
        return Wait{};
    }
    return Wait{};
}

void StatementStateMachine::closeResultSet(const Done& token) {
    const bool counted = token.status.contains(Done::Status::count);
    // A row count alone is enough for a result set: an update of 7 rows gives one with no columns
    // and rowsAffected 7. A token with neither data nor count adds nothing.
    if (activeColumns_.empty() && activeRows_.empty() && !counted) {
        return;
    }
    TDSResultSet set;
    set.columns = std::exchange(activeColumns_, {});
    activeRowsColumns_.reset();
    columnsHandle_.reset();
    set.rows = std::exchange(activeRows_, {});
    if (counted) {
        set.rowsAffected = token.rowCount;
    }
    set.offsets = std::exchange(activeOffsets_, {});
    set.alternateResultSets = std::exchange(activeAlternateResultSets_, {});
    activeTableNames_.clear();
    activeResultSets_.push_back(std::move(set));
}

// The first result set appears twice: in the top-level fields and as the first entry of
// resultSets. With no result sets, the top-level fields keep their defaults.
TDSQueryResult StatementStateMachine::queryResult() const {
    TDSQueryResult result;
    if (!activeResultSets_.empty()) {
        const TDSResultSet& first = activeResultSets_.front();
        result.columns = first.columns;
        result.rows = first.rows;
        result.rowsAffected = first.rowsAffected;
        result.offsets = first.offsets;
        result.alternateResultSets = first.alternateResultSets;
    }
    result.returnStatus = activeReturnStatus_;
    result.outputParameters = activeOutputParameters_;
    result.resultSets = activeResultSets_;
    return result;
}

// Builds a fresh machine around the same context and log function and moves it into place, so all
// other state returns to its initial values. Callers must move rows, results and promises they
// still need into locals first.
void StatementStateMachine::reset() {
    StatementStateMachine fresh(std::move(context_), std::move(debugLog_));
    *this = std::move(fresh);
}

StatementStateMachine::Action StatementStateMachine::doneReceived(const Done& token, DoneTokenKind kind) {
    debug(std::string("DONE token kind=") + describe(kind) + " statusRaw=" + std::to_string(token.status.rawValue) +
          " rowCount=" + std::to_string(token.rowCount) + " rowStreamStarted=" +
          (activeRowStreamStarted_ ? "true" : "false") + " activeRows=" + std::to_string(activeRows_.size()) +
          " activeColumns=" + std::to_string(activeColumns_.size()));

    // A doneInProc does not end the request even without the more flag: it closes a statement
    // inside a procedure, whose own doneProc is still to come.
    const bool final = kind != DoneTokenKind::doneInProc && !hasMore(token);
    if (kind != DoneTokenKind::doneInProc &&
        (token.status.contains(Done::Status::error) || token.status.contains(Done::Status::serverError))) {
        Action answer = errorReceived(TDSSQLError::server("Server completed the request with a DONE error status."));
        // The answer is a stream error only if a stream was open and this is the request's first
        // error. Otherwise control goes on below, where a final token finds activeError_ set and
        // completes the failed query.
        if (auto* streamError = std::get_if<ForwardStreamError>(&answer)) {
            if (!final) {
                return answer;
            }
            // The stream fails, and the request still ends so the connection takes up its next task.
            TDSSQLError error = std::move(streamError->error);
            reset();
            return ForwardStreamErrorAndCompleteFailedQuery{std::move(error)};
        }
    }

    if (!final) {
        // The stream's result set has ended, but the stream stays open until the request ends: an
        // error the server raises later in the request (a procedure that selects, then fails) is the
        // stream's outcome too.
        if (activeRowStreamStarted_) {
            rowStreamSetEnded_ = true;
        }
        closeResultSet(token);
        return Wait{};
    }

    if (activeError_) {
        // Void and stream requests were failed when the error arrived, so only a buffered query is
        // failed here, with the errors collected so far.
        if (context_->resultMode() == Mode::bufferedQueryResult) {
            context_->fail(*activeError_);
        }
        reset();
        return CompleteFailedQuery{};
    }

    closeResultSet(token);
    // The promise of the request's result mode is there: the context was made for the same task.
    switch (context_->resultMode()) {
    case Mode::bufferedQueryResult: {
        // The result is copied from the stored result sets, which reset clears, so it must be
        // built first.
        TDSQueryResult result = queryResult();
        TDSTask::QueryResultPromise promise = *context_->queryResultPromise();
        reset();
        return SucceedQuery{std::move(promise), std::move(result)};
    }
    case Mode::rowStream: {
        std::vector<TDSRow> rows;
        if (activeRowStreamStarted_ && rowStreamStateMachine_) {
            // Rows that came in the same read as this final token have not been through
            // channelReadComplete yet. They are taken now because reset destroys the stream's
            // machine.
            rows = rowStreamStateMachine_->takeBufferedRows();
        }
        std::optional<TDSTask::RowStreamPromise> promise;
        // If no column list arrived, no stream was opened, and the unused promise goes out with
        // the action. Once a stream was handed out, the action carries no promise.
        if (!activeRowStreamStarted_ && !rowStreamHandedOut_) {
            promise = context_->rowStreamPromise();
        }
        reset();
        if (!rows.empty()) {
            return CompleteRowStreamQueryWithRows{std::move(rows), std::move(promise)};
        }
        return CompleteRowStreamQuery{std::move(promise)};
    }
    case Mode::voidResult:
        break;
    }
    TDSTask::VoidPromise promise = *context_->voidPromise();
    reset();
    return SucceedTask{std::move(promise)};
}

// Unlike errorReceived, this stores nothing in activeError_, and a buffered query fails at once
// instead of at the final done token.
StatementStateMachine::Action StatementStateMachine::errorHappened(const TDSSQLError& error) {
    if (activeRowStreamStarted_) {
        activeRowStreamStarted_ = false;
        if (rowStreamStateMachine_) {
            rowStreamStateMachine_->fail();
        }
        return ForwardStreamError{error};
    }
    context_->fail(error);
    return Wait{};
}

// Numbers count from 1, so 2 marks index 1, while 0 and numbers past the list are ignored. The
// column handles are dropped so that rows made from now on carry the flag.
void StatementStateMachine::markOrderBy(const std::vector<std::uint16_t>& columnNumbers) {
    activeRowsColumns_.reset();
    columnsHandle_.reset();
    for (std::uint16_t number : columnNumbers) {
        if (number >= 1 && number <= activeColumns_.size()) {
            activeColumns_[number - 1].metadata.isOrderBy = true;
        }
    }
}

namespace {

StatementStateMachine::Action readOrWait(RowStreamStateMachine::Answer answer) {
    if (answer == RowStreamStateMachine::Answer::read) {
        return StatementStateMachine::Read{};
    }
    return StatementStateMachine::Wait{};
}

} // namespace

StatementStateMachine::Action StatementStateMachine::channelReadComplete() {
    if (rowStreamStateMachine_) {
        if (auto rows = rowStreamStateMachine_->channelReadComplete()) {
            return ForwardRows{std::move(*rows)};
        }
    }
    return Wait{};
}

// Without a stream nothing holds reads back, so buffered and void requests read as fast as the
// channel asks.
StatementStateMachine::Action StatementStateMachine::read() {
    return rowStreamStateMachine_ ? readOrWait(rowStreamStateMachine_->read()) : Read{};
}

StatementStateMachine::Action StatementStateMachine::demandMoreRows() {
    return rowStreamStateMachine_ ? readOrWait(rowStreamStateMachine_->demandMoreRows()) : Wait{};
}

// Failing the stream's machine drops its rows and lets the rest of the answer be read.
// activeRowStreamStarted_ stays set, so further rows of the stream's set still go to that machine,
// which discards them.
StatementStateMachine::Action StatementStateMachine::rowStreamConsumerGone() {
    return rowStreamStateMachine_ ? readOrWait(rowStreamStateMachine_->fail()) : Wait{};
}

} // namespace zezuzu

/*
 * Turns a decoded backend message into one line of text for debugging: a dot, a case name, and the
 * payload in parentheses. The index of the variant picks the name and std::visit picks the
 * Describer overload, so both follow from the alternative the message holds. Absent optional
 * fields read as nil, while bulky payloads such as rows and column metadata are cut down to
 * counts. Nothing is kept between calls, and the message is only read.
 */
#include "ZEZUZU/Protocol/TDSBackendMessage.h"

#include <sstream>


namespace zezuzu {

namespace {

using M = TDSBackendMessage;

// Writes the bytes as decimal numbers, so bytes 1 and 16 give "[1, 16]" and an empty sequence
// gives "[]".
std::string bytesText(const Bytes& bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(bytes[i]);
    }
    return text + "]";
}

// The text goes between the quotes as it stands, with no escaping, so the result is meant for
// reading and not for parsing.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// std::visit needs a callable overload for every alternative of M::Value: a new alternative that
// neither has one nor converts to a type that has one stops the build.
struct Describer {
    std::string operator()(const M::PreloginResponse& r) const {
        std::ostringstream out;
        out << "PreloginResponse(version: ";
        // The casts to int matter for fields one byte wide, since a stream writes a uint8_t as a
        // character and not as a number.
        if (r.version)
            out << "Version(major: " << int(r.version->major) << ", minor: " << int(r.version->minor)
                << ", build: " << r.version->build << ", subBuild: " << r.version->subBuild << ")";
        else
            out << "nil";
        out << ", encryption: " << (r.encryption ? std::to_string(int(*r.encryption)) : "nil");
        // The outer test asks whether the field was present and the inner one reads it, so a
        // present false prints "false" and only an absent field prints "nil".
        out << ", mars: " << (r.mars ? (*r.mars ? "true" : "false") : "nil");
        out << ", fedAuthRequired: " << (r.fedAuthRequired ? (*r.fedAuthRequired ? "true" : "false") : "nil");
        out << ", nonce: " << (r.nonce ? bytesText(*r.nonce) : "nil") << ")";
        return out.str();
    }
    std::string operator()(const M::LoginAck& a) const {
        std::ostringstream out;
        out << "LoginAck(interface: " << int(a.interface) << ", tdsVersion: " << a.tdsVersion
            << ", programName: " << quoted(a.programName) << ", serverVersion: ServerVersion(major: "
            << int(a.serverVersion.major) << ", minor: " << int(a.serverVersion.minor)
            << ", buildHigh: " << int(a.serverVersion.buildHigh) << ", buildLow: " << int(a.serverVersion.buildLow)
            << "))";
        return out.str();
    }
    // Serves three token types, each passed as an M::Done, so all of them print "Done(". Only the
    // case name in front tells them apart, as in ".doneProc(Done(status: ...".
    static std::string done(const M::Done& d) {
        return "Done(status: " + std::to_string(d.status.rawValue) +
               ", currentCommand: " + std::to_string(d.currentCommand) + ", rowCount: " + std::to_string(d.rowCount) +
               ")";
    }
    std::string operator()(const M::Done& d) const { return done(d); }
    std::string operator()(const M::DoneProc& d) const { return done(d); }
    std::string operator()(const M::DoneInProc& d) const { return done(d); }
    std::string operator()(const M::EnvChange& e) const {
        std::string value;
        // std::get_if gives null unless that alternative is held, so the tests can run in any
        // order. The last branch uses std::get, which throws for anything but Unknown: a new
        // alternative needs its own test before it.
        if (auto* s = std::get_if<M::EnvChange::StringValue>(&e.value))
            value = "string(new: " + quoted(s->newValue) + ", old: " + quoted(s->oldValue) + ")";
        else if (auto* b = std::get_if<M::EnvChange::BytesValue>(&e.value))
            value = "bytes(new: " + bytesText(b->newValue) + ", old: " + bytesText(b->oldValue) + ")";
        else if (auto* r = std::get_if<M::EnvChange::Routing>(&e.value))
            value = "routing(Routing(protocolByte: " + std::to_string(r->protocolByte) +
                    ", port: " + std::to_string(r->port) + ", server: " + quoted(r->server) + "))";
        else
            value = "unknown(" + bytesText(std::get<M::EnvChange::Unknown>(e.value).rest) + ")";
        return "EnvChange(type: " + std::to_string(e.type) + ", value: " + value + ")";
    }
    // Shared by errors and informational messages. As with done, the payload name is the same for
    // both and the case name makes the difference.
    static std::string infoError(const M::InfoError& i) {
        return "InfoError(number: " + std::to_string(i.number) + ", state: " + std::to_string(i.state) +
               ", severity: " + std::to_string(i.severity) + ", message: " + quoted(i.message) +
               ", serverName: " + quoted(i.serverName) + ", procedureName: " + quoted(i.procedureName) +
               ", lineNumber: " + std::to_string(i.lineNumber) + ")";
    }
    std::string operator()(const M::Error& e) const { return infoError(e); }
    std::string operator()(const M::Info& e) const { return infoError(e); }
    std::string operator()(const M::FeatureExtAck& f) const {
        std::string text = "FeatureExtAck(options: [";
        // The separator precedes every option but the first. The explicit std::string is needed
        // because two character pointers cannot be added.
        for (std::size_t i = 0; i < f.options.size(); ++i)
            text += (i ? ", " : "") + std::string("Option(featureID: ") + std::to_string(f.options[i].featureID) +
                    ", data: " + bytesText(f.options[i].data) + ")";
        return text + "])";
    }
    // The declared count and the number of columns held are printed apart because they can differ:
    // ColMetadata::decode keeps a count of 0xFFFF without reading columns, which prints
    // "columnCount: 65535, columns: 0 columns".
    std::string operator()(const M::ColMetadata& c) const {
        return "ColMetadata(columnCount: " + std::to_string(c.columnCount) + ", columns: " +
               std::to_string(c.columns.size()) + " columns)";
    }
    std::string operator()(const M::TabName& t) const {
        std::string text = "TabName(tableNames: [";
        for (std::size_t i = 0; i < t.tableNames.size(); ++i)
            text += (i ? ", " : "") + quoted(t.tableNames[i]);
        return text + "])";
    }
    std::string operator()(const M::ColInfo& c) const {
        return "ColInfo(columns: " + std::to_string(c.columns.size()) + " columns)";
    }
    std::string operator()(const M::Order& o) const {
        std::string text = "Order(columnNumbers: [";
        for (std::size_t i = 0; i < o.columnNumbers.size(); ++i)
            text += (i ? ", " : "") + std::to_string(o.columnNumbers[i]);
        return text + "])";
    }
    std::string operator()(const M::Offset& o) const {
        return "Offset(identifier: " + std::to_string(o.identifier) + ", offset: " + std::to_string(o.offset) + ")";
    }
    std::string operator()(const M::DataClassification& d) const {
        return "DataClassification(labels: " + std::to_string(d.labels.size()) +
               ", informationTypes: " + std::to_string(d.informationTypes.size()) +
               ", columns: " + std::to_string(d.columns.size()) + ")";
    }
    // The count is the one the token declared, not the size of the column list, which may be
    // shorter after a failed decode.
    std::string operator()(const M::AltMetadata& a) const {
        return "AltMetadata(count: " + std::to_string(a.count) + ", id: " + std::to_string(a.id) + ")";
    }
    std::string operator()(const M::AltRow& a) const {
        return "AltRow(id: " + std::to_string(a.id) + ", values: " + std::to_string(a.values.size()) + " values)";
    }
    std::string operator()(const M::SessionState& s) const {
        return "SessionState(sequenceNumber: " + std::to_string(s.sequenceNumber) +
               ", status: " + std::to_string(s.status.rawValue) + ", entries: " + std::to_string(s.entries.size()) +
               ")";
    }
    // Prints the bare byte list without a type name, so two bytes 1 and 2 read ".sspi([1, 2])".
    std::string operator()(const M::SSPI& s) const { return bytesText(s.data); }
    std::string operator()(const M::FedAuthInfo& f) const {
        return "FedAuthInfo(options: " + std::to_string(f.options.size()) + ")";
    }
    std::string operator()(const M::Row& r) const {
        return "Row(values: " + std::to_string(r.count()) + " values)";
    }
    // One message stands for a run of rows with the same columns, so the width is given once:
    // three rows of two columns print "Rows(rows: 3, values: 2 values each)".
    std::string operator()(const M::Rows& r) const {
        return "Rows(rows: " + std::to_string(r.count()) + ", values: " + std::to_string(r.columnCount()) +
               " values each)";
    }
    std::string operator()(const M::ReturnStatus& r) const { return std::to_string(r.value); }
    std::string operator()(const M::ReturnValue& r) const {
        return "ReturnValue(ordinal: " + std::to_string(r.ordinal) + ", name: " + quoted(r.name) + ")";
    }
};

// The variant's index is the subscript here, so the names must stand in the order of the
// alternatives in M::Value. "rows" is therefore last and not beside "row".
constexpr const char* caseNames[] = {
    "prelogin",    "loginAck",     "done",         "doneProc",      "doneInProc",
    "envChange",   "error",        "info",         "featureExtAck", "colMetadata",
    "tabName",     "colInfo",      "order",        "offset",        "dataClassification",
    "altMetadata", "altRow",       "sessionState", "sspi",          "fedAuthInfo",
    "row",         "returnStatus", "returnValue",  "rows"};
// Compares the counts only: a missing name stops the build, but two swapped names would compile
// and label messages wrongly.
static_assert(std::size(caseNames) == std::variant_size_v<M::Value>);

} // namespace

std::string TDSBackendMessage::debugDescription() const {
    // The message must hold a value, since a variant left valueless by an exception has no index
    // in the table. A return status of 0 comes out as ".returnStatus(0)".
    return "." + std::string(caseNames[value.index()]) + "(" + std::visit(Describer{}, value) + ")";
}

} // namespace zezuzu

#include "Web/ClickHouse/ClickHouseJSONReader.h"

#include "Base/HexDigit.h"
#include "Base/OutOfMemory.h"
#include "Base/VelmError.h"
#include "Web/HTTP/JSONEventReader.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <unordered_map>

namespace velm {
namespace {

[[noreturn]] void unreadable(const std::string& why) {
    throw VelmError::message("The data couldn't be read because it isn't in the correct format. (" + why + ")");
}

bool isWhole64(double value) {
    return std::isfinite(value) && std::trunc(value) == value && value >= -9223372036854775808.0 &&
           value < 9223372036854775808.0;
}

// A JSON number as a cell: an integer when it is exactly a signed 64-bit integer, else a real. A
// number beyond the range of a double cannot be read.
SQLValue numberValue(std::string_view text) {
    if (text.find_first_of(".eE") == std::string_view::npos) {
        std::int64_t integer = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), integer);
        if (error == std::errc() && end == text.data() + text.size())
            return SQLValue::integer(integer);
    }
    double real = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), real);
    if (error != std::errc() || end != text.data() + text.size())
        unreadable("number out of range: " + std::string(text.substr(0, 40)));
    return isWhole64(real) ? SQLValue::integer(static_cast<std::int64_t>(real)) : SQLValue::real(real);
}

void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                appendHexByte(out, byte);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

} // namespace

// Depths count the containers open around an event: the top-level object's members sit at 1, the
// elements of "meta" and "data" at 2, a row's members at 3.
class ClickHouseJSONReader::Handler final : public JSONEventReader::Handler {
public:
    explicit Handler(std::int64_t rowLimit) : reader(*this), rowLimit_(rowLimit) {}

    void startObject() override { open(true); }
    void startArray() override { open(false); }
    void endObject() override { close(true); }
    void endArray() override { close(false); }

    void key(std::string_view name) override {
        if (rendering_) {
            renderSeparator();
            appendQuoted(render_, name);
            render_.push_back(':');
            renderFirst_.back() = true; // the value follows without a comma
        } else if (depth_ == 1) {
            memberKey_ = name;
        } else if (depth_ == 3 && inMetaElement_) {
            elementKey_ = name;
        } else if (depth_ == 3 && inRow_) {
            targets_ = columnsNamed(name);
        }
    }

    void string(std::string_view text) override {
        if (rendering_) {
            renderSeparator();
            appendQuoted(render_, text);
            return;
        }
        if (depth_ == 3 && inRow_ && positional_) {
            // The common case of a compact row, written straight into the rows without a copy.
            if (takePosition())
                rows.appendText(text);
            return;
        }
        scalar(SQLValue::text(text), true);
    }
    void number(std::string_view text) override {
        if (rendering_) {
            renderSeparator();
            render_ += text;
            return;
        }
        scalar(numberValue(text), false);
    }
    void boolean(bool value) override {
        if (rendering_) {
            renderSeparator();
            render_ += value ? "true" : "false";
            return;
        }
        scalar(SQLValue::integer(value ? 1 : 0), false);
    }
    void null() override {
        if (rendering_) {
            renderSeparator();
            render_ += "null";
            return;
        }
        scalar(SQLValue::null(), false);
    }

    // True once a row past the kept ones began, or after "meta" when none are kept.
    bool isDone() const { return done_; }
    bool more() const { return more_; }

    JSONEventReader reader;
    std::vector<std::string> columns;
    ResultRows rows;

private:
    enum class Section { none, meta, data, other };

    void open(bool object) {
        if (rendering_) {
            renderSeparator();
            render_.push_back(object ? '{' : '[');
            renderFirst_.push_back(true);
        } else if (depth_ == 0) {
            if (!object)
                throw VelmError::message("Unexpected ClickHouse response.");
        } else if (depth_ == 1) {
            section_ = Section::other;
            if (memberKey_ == "meta" && !object) {
                section_ = Section::meta;
                metaNames_.clear();
                sectionIsClean_ = true;
            } else if (memberKey_ == "data" && !object) {
                section_ = Section::data;
                rows.clear();
                kept_ = 0;
                sectionIsClean_ = true;
            }
        } else if (depth_ == 2 && section_ == Section::meta) {
            inMetaElement_ = object;
            pendingName_.reset();
            elementKey_.clear();
            sectionIsClean_ = sectionIsClean_ && object;
        } else if (depth_ == 2 && section_ == Section::data) {
            if (sectionIsClean_ && kept_ >= rowLimit_) {
                more_ = true;
                done_ = true;
            } else if (sectionIsClean_) {
                beginRow(!object);
            }
        } else if (depth_ == 3 && inMetaElement_ && elementKey_ == "name") {
            pendingName_.reset();
        } else if (depth_ == 3 && inRow_ && (positional_ ? takePosition() : !targets_.empty())) {
            rendering_ = true;
            render_.assign(1, object ? '{' : '[');
            renderFirst_.assign(1, true);
        }
        ++depth_;
    }

    void close(bool object) {
        --depth_;
        if (rendering_) {
            render_.push_back(object ? '}' : ']');
            renderFirst_.pop_back();
            if (depth_ == 3) {
                rendering_ = false;
                if (positional_)
                    rows.appendText(render_);
                else
                    setTargets(SQLValue::text(render_));
            }
        } else if (depth_ == 2 && section_ == Section::meta && object) {
            if (pendingName_)
                metaNames_.push_back(std::move(*pendingName_));
            inMetaElement_ = false;
        } else if (depth_ == 2 && section_ == Section::data && inRow_) {
            finishRow();
        } else if (depth_ == 1) {
            if (section_ == Section::meta && sectionIsClean_)
                setColumns(std::move(metaNames_));
            if (section_ == Section::meta && rowLimit_ <= 0)
                done_ = true;
            section_ = Section::none;
        }
    }

    void scalar(SQLValue value, bool isString) {
        if (depth_ == 0)
            unreadable("The top level is not an object or an array.");
        if (depth_ == 2 && section_ == Section::meta)
            sectionIsClean_ = false;
        else if (depth_ == 2 && section_ == Section::data)
            dropRows();
        else if (depth_ == 3 && inMetaElement_ && elementKey_ == "name")
            pendingName_ = isString ? std::optional<std::string>(value.textValue()) : std::nullopt;
        else if (depth_ == 3 && inRow_ && positional_ && takePosition())
            rows.append(value);
        else if (depth_ == 3 && inRow_ && !positional_)
            setTargets(std::move(value));
    }

    // A "data" element that is not an object: the reply has no rows at all.
    void dropRows() {
        sectionIsClean_ = false;
        rows.clear();
        kept_ = 0;
    }

    void setColumns(std::vector<std::string> names) {
        columns = std::move(names);
        positions_.clear();
        for (std::size_t i = 0; i < columns.size(); ++i)
            positions_[columns[i]].push_back(i);
        isUnique_.clear();
        for (const std::string& name : columns)
            isUnique_.push_back(positions_[name].size() == 1);
        slots_.assign(columns.size(), SQLValue::null());
    }

    // A row is an object of named values (FORMAT JSON) or an array of values in column order
    // (FORMAT JSONCompact).
    void beginRow(bool positional) {
        inRow_ = true;
        positional_ = positional;
        nextColumn_ = 0;
        targets_ = {};
        if (!positional)
            for (SQLValue& slot : slots_)
                slot = SQLValue::null();
    }

    // The columns a member fills: ClickHouse writes them in column order, so the next one is tried first.
    std::span<const std::size_t> columnsNamed(std::string_view name) {
        if (nextColumn_ < columns.size() && isUnique_[nextColumn_] && columns[nextColumn_] == name) {
            single_ = nextColumn_++;
            return {&single_, 1};
        }
        auto found = positions_.find(std::string(name));
        if (found == positions_.end())
            return {};
        if (found->second.size() == 1)
            nextColumn_ = found->second.front() + 1;
        return found->second;
    }

    // In an array row, the next value's column, whose cell it then appends; false past the last
    // column or the row limit, when the value is dropped.
    bool takePosition() {
        if (nextColumn_ >= columns.size() || kept_ >= rowLimit_)
            return false;
        ++nextColumn_;
        return true;
    }

    void setTargets(SQLValue value) {
        for (std::size_t position : targets_)
            slots_[position] = value;
        targets_ = {};
    }

    void finishRow() {
        inRow_ = false;
        if (kept_ >= rowLimit_)
            return;
        if (positional_) {
            for (; nextColumn_ < columns.size(); ++nextColumn_)
                rows.appendNull();
        } else {
            for (const SQLValue& slot : slots_)
                rows.append(slot);
        }
        rows.finishRow();
        ++kept_;
    }

    void renderSeparator() {
        if (!renderFirst_.back())
            render_.push_back(',');
        renderFirst_.back() = false;
    }

    std::int64_t rowLimit_;
    std::int64_t kept_ = 0;
    bool done_ = false;
    bool more_ = false;
    std::size_t depth_ = 0;
    Section section_ = Section::none;
    bool sectionIsClean_ = true; // every element so far was an object
    std::string memberKey_;
    // "meta"
    bool inMetaElement_ = false;
    std::string elementKey_;
    std::optional<std::string> pendingName_;
    std::vector<std::string> metaNames_;
    // "data"
    std::unordered_map<std::string, std::vector<std::size_t>> positions_;
    std::vector<bool> isUnique_;
    std::vector<SQLValue> slots_;
    bool inRow_ = false;
    bool positional_ = false;
    std::size_t nextColumn_ = 0;
    std::size_t single_ = 0;
    std::span<const std::size_t> targets_;
    // A cell holding an array or object, written back as compact JSON text.
    bool rendering_ = false;
    std::string render_;
    std::vector<bool> renderFirst_;
};

ClickHouseJSONReader::ClickHouseJSONReader(std::int64_t rowLimit)
    : handler_(std::make_unique<Handler>(rowLimit)) {}

ClickHouseJSONReader::~ClickHouseJSONReader() = default;
ClickHouseJSONReader::ClickHouseJSONReader(ClickHouseJSONReader&&) noexcept = default;
ClickHouseJSONReader& ClickHouseJSONReader::operator=(ClickHouseJSONReader&&) noexcept = default;

bool ClickHouseJSONReader::feed(std::string_view piece) {
    if (handler_->isDone())
        return false;
    try {
        handler_->reader.feed(piece);
    } catch (const std::bad_alloc&) {
        throw outOfMemoryError();
    } catch (const VelmError&) {
        // The rest of a piece is read past the last kept row; what follows those rows (a server
        // error written mid-reply, say) no longer matters.
        if (!handler_->isDone())
            throw;
    }
    return !handler_->isDone();
}

void ClickHouseJSONReader::finish() {
    // Statements without a result (CREATE, INSERT, DROP ...) succeed with an empty body.
    if (handler_->isDone() || handler_->reader.isEmpty())
        return;
    handler_->reader.finish();
}

bool ClickHouseJSONReader::more() const { return handler_->more(); }
std::vector<std::string>& ClickHouseJSONReader::columns() { return handler_->columns; }
ResultRows& ClickHouseJSONReader::rows() { return handler_->rows; }

} // namespace velm

/*
 * Pretty-prints JSON text by parsing it into a tree of its own and writing that tree back out with
 * two spaces per level. The parser's events drive TreeBuilder, which keeps the open containers on
 * a stack and hands over the finished root; print() then walks it recursively. Any failure on the
 * way, including too deep nesting, ends in an empty result.
 */
#include "QueryTools/JSONText.h"

#include "Base/Unicode.h"

#include <nlohmann/json.hpp>

#include <map>
#include <vector>

namespace velm {
namespace {

// Deeper documents are refused rather than risking the stack of the recursive printer.
constexpr std::size_t maximumDepth = 512;

// `type` decides which fields count: `text` for scalars other than null, `items` for arrays,
// `members` for objects.
struct Node {
    enum class Type { null, boolean, number, string, array, object };
    Type type = Type::null;
    std::string text; // a number's digits as written, a string's value, "true" or "false"
    std::vector<Node> items;
    std::map<std::string, Node> members; // sorted by key
    // The key read last in an open object, kept until its value is complete.
    std::string pendingKey;
};

// Builds the tree from the parser's events; nlohmann would turn large or precise numbers into doubles.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<Node> root;

    bool null() override { return add(Node{}); }
    bool boolean(bool value) override { return add(Node{Node::Type::boolean, value ? "true" : "false", {}, {}, {}}); }
    bool number_integer(number_integer_t value) override { return addNumber(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return addNumber(std::to_string(value)); }
    // The raw text keeps "1.10" from becoming "1.1". Integers too large for 64 bits also arrive
    // here, so their digits survive.
    bool number_float(number_float_t, const string_t& raw) override { return addNumber(raw); }
    bool string(string_t& value) override { return add(Node{Node::Type::string, value, {}, {}, {}}); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Node::Type::object); }
    bool key(string_t& key) override {
        stack_.back().pendingKey = key;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Type::array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool addNumber(std::string digits) { return add(Node{Node::Type::number, std::move(digits), {}, {}, {}}); }

    bool open(Node::Type type) {
        // The stack holds the containers now open, so 512 nested levels pass and the next is
        // refused. Returning false stops the parser.
        if (stack_.size() >= maximumDepth)
            return false;
        Node node;
        node.type = type;
        stack_.push_back(std::move(node));
        return true;
    }

    bool close() {
        // The container must leave the stack before add() runs, because add() attaches to whatever
        // is then on top. For {"a":[1]}, closing the array stores it under "a", and closing the
        // object finds the stack empty and sets the root.
        Node node = std::move(stack_.back());
        stack_.pop_back();
        return add(std::move(node));
    }

    bool add(Node node) {
        if (stack_.empty()) {
            root = std::move(node);
            return true;
        }
        Node& parent = stack_.back();
        if (parent.type == Node::Type::array)
            parent.items.push_back(std::move(node));
        else
            parent.members.insert_or_assign(parent.pendingKey, std::move(node)); // a repeated key: last wins
        return true;
    }

    std::vector<Node> stack_;
};

std::string quoted(const std::string& text) {
    // The replacing handler keeps dump() from throwing on ill-formed UTF-8, which matters because
    // print() runs outside the try block in pretty().
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The caller has already written the indentation before the value. At depth 1, items are indented
// by four spaces and the closing bracket by two.
void print(const Node& node, std::size_t depth, std::string& out) {
    const std::string indent((depth + 1) * 2, ' ');
    const std::string closingIndent(depth * 2, ' ');
    switch (node.type) {
    case Node::Type::null:
        out += "null";
        return;
    case Node::Type::boolean:
    case Node::Type::number:
        out += node.text;
        return;
    case Node::Type::string:
        out += quoted(node.text);
        return;
    case Node::Type::array: {
        if (node.items.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < node.items.size(); ++i) {
            out += indent;
            print(node.items[i], depth + 1, out);
            out += i + 1 < node.items.size() ? ",\n" : "\n";
        }
        out += closingIndent + "]";
        return;
    }
    case Node::Type::object: {
        if (node.members.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        std::size_t i = 0;
        for (const auto& [key, value] : node.members) {
            out += indent + quoted(key) + " : ";
            print(value, depth + 1, out);
            // Incrementing before the comparison leaves the last member without a comma.
            out += ++i < node.members.size() ? ",\n" : "\n";
        }
        out += closingIndent + "}";
        return;
    }
    }
}

} // namespace

std::optional<std::string> JSONText::pretty(std::string_view text) {
    std::string trimmed = unicode::trimmed(text);
    // The first character is tested because a bare string or number is valid JSON and would parse.
    if (trimmed.empty() || (trimmed[0] != '{' && trimmed[0] != '['))
        return std::nullopt;
    TreeBuilder builder;
    bool parsed = false;
    try {
        // The final argument makes the parse strict, so text after the first value fails it.
        parsed = nlohmann::json::sax_parse(trimmed, &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!parsed || !builder.root)
        return std::nullopt;
    std::string out;
    print(*builder.root, 0, out);
    return out;
}

} // namespace velm

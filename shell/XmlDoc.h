#pragma once
// A small XML document: elements, attributes, text, processing instructions
// and comments, enough for the data-exchange file. The parser takes XML 1.0
// without a document type declaration (refused, so no entity expansion), with
// the five predefined entities and character references; whitespace-only
// text between elements is dropped. The writer emits an XML declaration with
// UTF-8, indents nested elements by two blanks and keeps text-only elements
// on one line.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voren::xml {

struct Node {
    enum class Type { Element, Text, ProcessingInstruction, Comment };
    Type type = Type::Element;
    std::string name;  // element name, or the target of a processing instruction
    std::string value; // text, comment, or the data of a processing instruction
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<Node>> children;

    static std::unique_ptr<Node> Element(std::string name);
    static std::unique_ptr<Node> TextNode(std::string text);

    // Appends a child element and returns it.
    Node& AddElement(std::string name);
    // Appends a child element holding `text`.
    Node& AddTextElement(std::string name, std::string text);
    // The concatenated text of the node's text children (no descendants).
    std::string Text() const;
    // Replaces the children with one text node (none for an empty text).
    void SetText(std::string text);
    // The first child element named `name`, or null.
    Node* FirstChild(std::string_view name);
    // Every descendant element named `name`, in document order.
    void FindAll(std::string_view name, std::vector<Node*>& out);
};

struct Document {
    std::vector<std::unique_ptr<Node>> prolog; // processing instructions and comments before the root
    std::unique_ptr<Node> root;

    // Serialises the document (UTF-8, LF line ends).
    std::string Write() const;
};

// Parses `text`; false with `error` set when it is not well-formed.
bool Parse(std::string_view text, Document& doc, std::string* error = nullptr);

// Text escaped for element content; invalid UTF-8 is read as Windows-1252 and
// characters that XML 1.0 cannot hold are dropped.
std::string EscapeText(std::string_view s);

} // namespace voren::xml

#include "shell/XmlDoc.h"

#include "model/TextFile.h"

#include <cstdint>

namespace voren::xml {

// ---- nodes ----

std::unique_ptr<Node> Node::Element(std::string name) {
    auto n = std::make_unique<Node>();
    n->type = Type::Element;
    n->name = std::move(name);
    return n;
}

std::unique_ptr<Node> Node::TextNode(std::string text) {
    auto n = std::make_unique<Node>();
    n->type = Type::Text;
    n->value = std::move(text);
    return n;
}

Node& Node::AddElement(std::string name) {
    children.push_back(Element(std::move(name)));
    return *children.back();
}

Node& Node::AddTextElement(std::string name, std::string text) {
    Node& e = AddElement(std::move(name));
    e.SetText(std::move(text));
    return e;
}

std::string Node::Text() const {
    std::string t;
    for (const auto& c : children) {
        if (c->type == Type::Text) t += c->value;
    }
    return t;
}

void Node::SetText(std::string text) {
    children.clear();
    if (!text.empty()) children.push_back(TextNode(std::move(text)));
}

Node* Node::FirstChild(std::string_view n) {
    for (auto& c : children) {
        if (c->type == Type::Element && c->name == n) return c.get();
    }
    return nullptr;
}

void Node::FindAll(std::string_view n, std::vector<Node*>& out) {
    for (auto& c : children) {
        if (c->type != Type::Element) continue;
        if (c->name == n) out.push_back(c.get());
        c->FindAll(n, out);
    }
}

// ---- writing ----

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length (valid input assumed).
std::size_t Utf8Decode(std::string_view s, std::size_t i, uint32_t& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t n = (b >= 0xF0) ? 4 : (b >= 0xE0) ? 3 : 2;
    cp = b & (n == 2 ? 0x1Fu : n == 3 ? 0x0Fu : 0x07u);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    }
    return n;
}

bool XmlChar(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Valid UTF-8 (Windows-1252 read otherwise) without the characters XML 1.0 cannot hold.
std::string Sanitize(std::string_view raw) {
    const std::string utf8 = IsValidUtf8(raw) ? std::string(raw) : Cp1252ToUtf8(raw);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const std::size_t n = Utf8Decode(utf8, i, cp);
        if (XmlChar(cp)) out.append(utf8, i, n);
        i += n;
    }
    return out;
}

std::string Escape(std::string_view raw, bool attribute) {
    const std::string s = Sanitize(raw);
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\r':
            out += "&#13;";
            break;
        case '\n':
            out += attribute ? "&#10;" : "\n";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Raw text of a comment or an instruction: sanitised, without its terminator.
std::string CleanMarkup(std::string_view raw, std::string_view forbidden) {
    std::string r = Sanitize(raw);
    std::size_t p;
    while ((p = r.find(forbidden)) != std::string::npos) r.erase(p, 1);
    return r;
}

void WriteNode(const Node& n, int depth, std::string& out) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    switch (n.type) {
    case Node::Type::Text:
        out += indent + Escape(n.value, false) + "\n";
        return;
    case Node::Type::Comment:
        out += indent + "<!--" + CleanMarkup(n.value, "--") + "-->\n";
        return;
    case Node::Type::ProcessingInstruction:
        out += indent + "<?" + n.name + (n.value.empty() ? "" : " ") + CleanMarkup(n.value, "?>") + "?>\n";
        return;
    case Node::Type::Element:
        break;
    }
    out += indent + "<" + n.name;
    for (const auto& [k, v] : n.attributes) out += " " + k + "=\"" + Escape(v, true) + "\"";
    if (n.children.empty()) {
        out += "/>\n";
        return;
    }
    bool textOnly = true;
    for (const auto& c : n.children) textOnly = textOnly && c->type == Node::Type::Text;
    if (textOnly) {
        out += ">" + Escape(n.Text(), false) + "</" + n.name + ">\n";
        return;
    }
    out += ">\n";
    for (const auto& c : n.children) WriteNode(*c, depth + 1, out);
    out += indent + "</" + n.name + ">\n";
}

} // namespace

std::string EscapeText(std::string_view s) {
    return Escape(s, false);
}

std::string Document::Write() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    for (const auto& p : prolog) WriteNode(*p, 0, out);
    if (root) WriteNode(*root, 0, out);
    return out;
}

// ---- parsing ----

namespace {

constexpr int kMaxDepth = 256;

class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    bool Run(Document& doc) {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        if (!IsValidUtf8(s_)) return Fail("the text is not UTF-8");
        // Prolog.
        while (true) {
            SkipBlanks();
            if (AtEnd()) return Fail("no root element");
            if (Starts("<?")) {
                auto pi = ParsePI();
                if (!pi) return false;
                if (pi->name != "xml") doc.prolog.push_back(std::move(pi));
            } else if (Starts("<!--")) {
                auto c = ParseComment();
                if (!c) return false;
                doc.prolog.push_back(std::move(c));
            } else if (Starts("<!")) {
                return Fail("document type declarations are not accepted");
            } else if (Starts("<")) {
                break;
            } else {
                return Fail("text before the root element");
            }
        }
        doc.root = ParseElement(0);
        if (!doc.root) return false;
        // Misc after the root.
        while (true) {
            SkipBlanks();
            if (AtEnd()) return true;
            if (Starts("<?")) {
                if (!ParsePI()) return false;
            } else if (Starts("<!--")) {
                if (!ParseComment()) return false;
            } else {
                return Fail("content after the root element");
            }
        }
    }

    const std::string& Error() const { return error_; }

private:
    bool AtEnd() const { return pos_ >= s_.size(); }
    bool Starts(std::string_view t) const { return s_.substr(pos_, t.size()) == t; }
    static bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void SkipBlanks() {
        while (!AtEnd() && Blank(s_[pos_])) ++pos_;
    }
    bool Fail(std::string what) {
        if (error_.empty()) error_ = what + " (at byte " + std::to_string(pos_) + ")";
        return false;
    }
    static bool NameChar(char c) {
        return !(Blank(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '?' || c == '"' ||
                 c == '\'' || c == '&' || c == '!');
    }
    bool ParseName(std::string& name) {
        const std::size_t start = pos_;
        while (!AtEnd() && NameChar(s_[pos_])) ++pos_;
        name.assign(s_.substr(start, pos_ - start));
        if (name.empty()) return Fail("a name is missing");
        const char c0 = name[0];
        if ((c0 >= '0' && c0 <= '9') || c0 == '-' || c0 == '.') return Fail("a name starts wrongly");
        return true;
    }

    static void AppendUtf8(uint32_t cp, std::string& out) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // At "&": decodes one reference into `out`.
    bool ParseReference(std::string& out) {
        const std::size_t semi = s_.find(';', pos_);
        if (semi == std::string_view::npos || semi - pos_ > 12) return Fail("a reference is not closed");
        const std::string_view ref = s_.substr(pos_ + 1, semi - pos_ - 1);
        pos_ = semi + 1;
        if (ref == "lt")
            out += '<';
        else if (ref == "gt")
            out += '>';
        else if (ref == "amp")
            out += '&';
        else if (ref == "quot")
            out += '"';
        else if (ref == "apos")
            out += '\'';
        else if (ref.size() >= 2 && ref[0] == '#') {
            uint32_t cp = 0;
            const bool hex = ref[1] == 'x';
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            if (digits.empty()) return Fail("an empty character reference");
            for (char c : digits) {
                uint32_t d;
                if (c >= '0' && c <= '9')
                    d = static_cast<uint32_t>(c - '0');
                else if (hex && c >= 'a' && c <= 'f')
                    d = static_cast<uint32_t>(c - 'a' + 10);
                else if (hex && c >= 'A' && c <= 'F')
                    d = static_cast<uint32_t>(c - 'A' + 10);
                else
                    return Fail("a bad character reference");
                cp = cp * (hex ? 16u : 10u) + d;
                if (cp > 0x10FFFF) return Fail("a character reference out of range");
            }
            if (!XmlChar(cp)) return Fail("a character reference to a character XML cannot hold");
            AppendUtf8(cp, out);
        } else {
            return Fail("an unknown entity");
        }
        return true;
    }

    std::unique_ptr<Node> ParsePI() {
        pos_ += 2;
        auto n = std::make_unique<Node>();
        n->type = Node::Type::ProcessingInstruction;
        if (!ParseName(n->name)) return nullptr;
        const std::size_t end = s_.find("?>", pos_);
        if (end == std::string_view::npos) {
            Fail("a processing instruction is not closed");
            return nullptr;
        }
        SkipBlanks();
        if (pos_ > end) pos_ = end;
        n->value.assign(s_.substr(pos_, end - pos_));
        pos_ = end + 2;
        return n;
    }

    std::unique_ptr<Node> ParseComment() {
        pos_ += 4;
        const std::size_t end = s_.find("-->", pos_);
        if (end == std::string_view::npos) {
            Fail("a comment is not closed");
            return nullptr;
        }
        auto n = std::make_unique<Node>();
        n->type = Node::Type::Comment;
        n->value.assign(s_.substr(pos_, end - pos_));
        pos_ = end + 3;
        return n;
    }

    std::unique_ptr<Node> ParseElement(int depth) {
        if (depth > kMaxDepth) {
            Fail("elements nested too deeply");
            return nullptr;
        }
        ++pos_; // "<"
        auto e = std::make_unique<Node>();
        if (!ParseName(e->name)) return nullptr;
        // Attributes.
        while (true) {
            const std::size_t before = pos_;
            SkipBlanks();
            if (AtEnd()) {
                Fail("a start tag is not closed");
                return nullptr;
            }
            if (Starts("/>")) {
                pos_ += 2;
                return e;
            }
            if (s_[pos_] == '>') {
                ++pos_;
                break;
            }
            if (pos_ == before) {
                Fail("attributes must be separated by blanks");
                return nullptr;
            }
            std::string key, value;
            if (!ParseName(key)) return nullptr;
            SkipBlanks();
            if (AtEnd() || s_[pos_] != '=') {
                Fail("an attribute without a value");
                return nullptr;
            }
            ++pos_;
            SkipBlanks();
            if (AtEnd() || (s_[pos_] != '"' && s_[pos_] != '\'')) {
                Fail("an attribute value without quotes");
                return nullptr;
            }
            const char q = s_[pos_++];
            while (!AtEnd() && s_[pos_] != q) {
                if (s_[pos_] == '<') {
                    Fail("\"<\" in an attribute value");
                    return nullptr;
                }
                if (s_[pos_] == '&') {
                    if (!ParseReference(value)) return nullptr;
                } else {
                    value += s_[pos_++];
                }
            }
            if (AtEnd()) {
                Fail("an attribute value is not closed");
                return nullptr;
            }
            ++pos_;
            for (const auto& a : e->attributes) {
                if (a.first == key) {
                    Fail("a repeated attribute");
                    return nullptr;
                }
            }
            e->attributes.emplace_back(std::move(key), std::move(value));
        }
        // Content.
        std::string text;
        auto flushText = [&] {
            bool blank = true;
            for (char c : text) blank = blank && Blank(c);
            if (!blank) {
                if (!e->children.empty() && e->children.back()->type == Node::Type::Text) {
                    e->children.back()->value += text;
                } else {
                    e->children.push_back(Node::TextNode(text));
                }
            }
            text.clear();
        };
        while (true) {
            if (AtEnd()) {
                Fail("element \"" + e->name + "\" is not closed");
                return nullptr;
            }
            const char c = s_[pos_];
            if (c == '<') {
                if (Starts("</")) {
                    flushText();
                    pos_ += 2;
                    std::string closing;
                    if (!ParseName(closing)) return nullptr;
                    if (closing != e->name) {
                        Fail("end tag \"" + closing + "\" does not match \"" + e->name + "\"");
                        return nullptr;
                    }
                    SkipBlanks();
                    if (AtEnd() || s_[pos_] != '>') {
                        Fail("an end tag is not closed");
                        return nullptr;
                    }
                    ++pos_;
                    return e;
                }
                if (Starts("<!--")) {
                    flushText();
                    auto cm = ParseComment();
                    if (!cm) return nullptr;
                    e->children.push_back(std::move(cm));
                } else if (Starts("<![CDATA[")) {
                    pos_ += 9;
                    const std::size_t end = s_.find("]]>", pos_);
                    if (end == std::string_view::npos) {
                        Fail("a CDATA section is not closed");
                        return nullptr;
                    }
                    text.append(s_.substr(pos_, end - pos_));
                    pos_ = end + 3;
                } else if (Starts("<?")) {
                    flushText();
                    auto pi = ParsePI();
                    if (!pi) return nullptr;
                    e->children.push_back(std::move(pi));
                } else if (Starts("<!")) {
                    Fail("a declaration inside an element");
                    return nullptr;
                } else {
                    flushText();
                    auto child = ParseElement(depth + 1);
                    if (!child) return nullptr;
                    e->children.push_back(std::move(child));
                }
            } else if (c == '&') {
                if (!ParseReference(text)) return nullptr;
            } else {
                if (c == '>' && pos_ >= 2 && s_.substr(pos_ - 2, 2) == "]]") {
                    Fail("\"]]>\" in text");
                    return nullptr;
                }
                text += c;
                ++pos_;
            }
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::string error_;
};

} // namespace

bool Parse(std::string_view text, Document& doc, std::string* error) {
    doc = Document{};
    Parser p(text);
    if (p.Run(doc)) return true;
    doc = Document{};
    if (error) *error = p.Error();
    return false;
}

} // namespace voren::xml

#include "xml_content.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stack>

#include <expat.h>

namespace norvax::qmo_client {

namespace {

class XmlContentReader {
 public:
  explicit XmlContentReader(std::vector<XmlPiece>& content)
      : content_(content), parser_(XML_ParserCreate(nullptr), XML_ParserFree) {}

  // Why the text was refused, once Read is false.
  const std::string& refusal() const { return refusal_; }

  bool Read(const std::string& text) {
    if (!parser_) throw std::bad_alloc();
    content_.clear();
    XML_Parser p = parser_.get();
    XML_SetUserData(p, this);
    XML_SetXmlDeclHandler(p, OnDeclaration);
    XML_SetStartDoctypeDeclHandler(p, OnDocumentType);
    XML_SetElementHandler(p, OnStart, OnEnd);
    XML_SetCharacterDataHandler(p, OnText);
    XML_SetCdataSectionHandler(p, OnCdataEdge, OnCdataEdge);
    XML_SetCommentHandler(p, OnComment);
    XML_SetProcessingInstructionHandler(p, OnInstruction);
    XML_SetSkippedEntityHandler(p, OnSkippedEntity);
    // The length argument is an int: a larger text goes in pieces, and expat carries a token
    // cut between two pieces over.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    std::size_t at = 0;
    do {
      const std::size_t length = std::min(kPiece, text.size() - at);
      const bool last = at + length == text.size();
      if (XML_Parse(p, text.data() + at, static_cast<int>(length), last) != XML_STATUS_OK) {
        if (refusal_.empty()) {
          refusal_ =
              std::string("is not well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(p)) + At();
        }
        content_.clear();
        return false;
      }
      at += length;
    } while (at < text.size());
    DropIndentation();
    return true;
  }

 private:
  static XmlContentReader& Self(void* data) { return *static_cast<XmlContentReader*>(data); }

  std::string At() const {
    return " at line " + std::to_string(XML_GetCurrentLineNumber(parser_.get()));
  }

  void Refuse(const std::string& why) {
    refusal_ = "cannot be written back faithfully: " + why + At();
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  static bool IsWhiteSpace(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
  }

  // xml:space on an element, else what its parent has.
  static bool PreservesSpace(const XmlPiece& start, bool inherited) {
    for (const auto& [name, value] : start.attributes) {
      if (name == "xml:space" && (value == "preserve" || value == "default")) {
        return value == "preserve";
      }
    }
    return inherited;
  }

  // Text between two pieces of markup, or beside a CDATA section.
  void EndText() {
    if (!text_.empty()) {
      content_.push_back({XmlPiece::Kind::kText, {}, std::move(text_), {}, text_line_});
    }
    text_.clear();
  }

  void Add(XmlPiece piece) {
    EndText();
    piece.line = XML_GetCurrentLineNumber(parser_.get());
    content_.push_back(std::move(piece));
  }

  // White space is formatting where it is all the text an element holds between its children,
  // unless xml:space="preserve" makes it content there; beside other text it is content.
  void DropIndentation() {
    // By the index of a start tag.
    std::vector<bool> preserves(content_.size(), false);
    std::vector<bool> formatting(content_.size(), false);
    std::stack<std::size_t> open;
    for (std::size_t i = 0; i < content_.size(); ++i) {
      const XmlPiece& piece = content_[i];
      if (piece.kind == XmlPiece::Kind::kStart) {
        preserves[i] = PreservesSpace(piece, !open.empty() && preserves[open.top()]);
        formatting[i] = !preserves[i];
        open.push(i);
      } else if (piece.kind == XmlPiece::Kind::kEnd && !open.empty()) {
        open.pop();
      } else if (piece.kind == XmlPiece::Kind::kText && !open.empty() &&
                 !IsWhiteSpace(piece.text)) {
        formatting[open.top()] = false;
      }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < content_.size(); ++i) {
      const XmlPiece::Kind kind = content_[i].kind;
      if (kind == XmlPiece::Kind::kStart) {
        open.push(i);
      } else if (kind == XmlPiece::Kind::kEnd && !open.empty()) {
        open.pop();
      } else if (kind == XmlPiece::Kind::kText && (open.empty() || formatting[open.top()])) {
        continue;
      }
      if (kept != i) content_[kept] = std::move(content_[i]);
      ++kept;
    }
    content_.resize(kept);
  }

  static void XMLCALL OnDeclaration(void* data, const XML_Char* version, const XML_Char* encoding,
                                    int standalone) {
    Self(data).Add({XmlPiece::Kind::kDeclaration,
                    {},
                    {},
                    {{"version", version != nullptr ? version : ""},
                     {"encoding", encoding != nullptr ? encoding : ""},
                     {"standalone", std::to_string(standalone)}}});
  }

  // A printer need not keep an internal subset, and what it declares (entities, attribute
  // defaults) changes the document without showing in it.
  static void XMLCALL OnDocumentType(void* data, const XML_Char* name, const XML_Char* system_id,
                                     const XML_Char* public_id, int has_internal_subset) {
    XmlContentReader& self = Self(data);
    if (has_internal_subset != 0) return self.Refuse("a document type with an internal subset");
    self.Add({XmlPiece::Kind::kDocumentType,
              name,
              {},
              {{"public", public_id != nullptr ? public_id : ""},
               {"system", system_id != nullptr ? system_id : ""}}});
  }

  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    XmlPiece piece{XmlPiece::Kind::kStart, name, {}, {}};
    for (; *attributes != nullptr; attributes += 2) {
      piece.attributes.emplace_back(attributes[0], attributes[1]);
    }
    std::sort(piece.attributes.begin(), piece.attributes.end());
    Self(data).Add(std::move(piece));
  }

  static void XMLCALL OnEnd(void* data, const XML_Char* name) {
    Self(data).Add({XmlPiece::Kind::kEnd, name, {}, {}});
  }

  static void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    XmlContentReader& self = Self(data);
    if (self.text_.empty()) self.text_line_ = XML_GetCurrentLineNumber(self.parser_.get());
    self.text_.append(text, static_cast<std::size_t>(length));
  }

  // A CDATA section is a piece of its own: a printer keeps it as a section.
  static void XMLCALL OnCdataEdge(void* data) { Self(data).EndText(); }

  static void XMLCALL OnComment(void* data, const XML_Char* text) {
    Self(data).Add({XmlPiece::Kind::kComment, {}, text, {}});
  }

  static void XMLCALL OnInstruction(void* data, const XML_Char* target, const XML_Char* text) {
    Self(data).Add({XmlPiece::Kind::kInstruction, target, text, {}});
  }

  // Declared in an external subset that is not read: its text is unknown.
  static void XMLCALL OnSkippedEntity(void* data, const XML_Char* name, int) {
    Self(data).Refuse(std::string("a reference to entity [") + name +
                      "], declared outside the document,");
  }

  std::vector<XmlPiece>& content_;
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser_;
  std::string text_;
  unsigned long text_line_ = 0;
  std::string refusal_;
};

}  // namespace

bool ReadXmlContent(const std::string& text, std::vector<XmlPiece>& content, std::string* refusal) {
  XmlContentReader reader(content);
  const bool read = reader.Read(text);
  if (!read && refusal != nullptr) *refusal = reader.refusal();
  return read;
}

}  // namespace norvax::qmo_client

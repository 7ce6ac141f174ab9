#include "xml_content.h"

#include <algorithm>
#include <memory>
#include <new>

#include <expat.h>

namespace norvax::qmo_client {

namespace {

class XmlContentReader {
 public:
  explicit XmlContentReader(std::vector<XmlPiece>& content)
      : content_(content), parser_(XML_ParserCreate(nullptr), XML_ParserFree) {}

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
        content_.clear();
        return false;
      }
      at += length;
    } while (at < text.size());
    return true;
  }

 private:
  static XmlContentReader& Self(void* data) { return *static_cast<XmlContentReader*>(data); }

  void Refuse() { XML_StopParser(parser_.get(), XML_FALSE); }

  // Text between two pieces of markup, unless it is white space alone.
  void EndText() {
    if (text_.find_first_not_of(" \t\r\n") != std::string::npos) {
      content_.push_back({XmlPiece::Kind::kText, {}, std::move(text_), {}});
    }
    text_.clear();
  }

  void Add(XmlPiece piece) {
    EndText();
    content_.push_back(std::move(piece));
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
    if (has_internal_subset != 0) return self.Refuse();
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
    Self(data).text_.append(text, static_cast<std::size_t>(length));
  }

  // A printer may keep a CDATA section but not the white space beside it.
  static void XMLCALL OnCdataEdge(void* data) { Self(data).EndText(); }

  static void XMLCALL OnComment(void* data, const XML_Char* text) {
    Self(data).Add({XmlPiece::Kind::kComment, {}, text, {}});
  }

  static void XMLCALL OnInstruction(void* data, const XML_Char* target, const XML_Char* text) {
    Self(data).Add({XmlPiece::Kind::kInstruction, target, text, {}});
  }

  // Declared in an external subset that is not read: its text is unknown.
  static void XMLCALL OnSkippedEntity(void* data, const XML_Char*, int) { Self(data).Refuse(); }

  std::vector<XmlPiece>& content_;
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser_;
  std::string text_;
};

}  // namespace

bool ReadXmlContent(const std::string& text, std::vector<XmlPiece>& content) {
  return XmlContentReader(content).Read(text);
}

}  // namespace norvax::qmo_client

// A document as a conforming XML reader takes it from a text, to tell whether two texts hold
// the same document.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace norvax::qmo_client {

// One piece of a document, in reading order. What a printer may change without changing the
// document leaves no trace: the order of an element's attributes, quotes, the form of a
// reference, of an empty element or of a line end, and white space that is all the text an
// element holds (indentation), unless xml:space="preserve" holds for the element. White space
// beside other text, CDATA included, is content.
struct XmlPiece {
  enum class Kind { kDeclaration, kDocumentType, kStart, kEnd, kText, kComment, kInstruction };
  Kind kind;
  // Element name, document type name or instruction target.
  std::string name;
  // Text, comment or instruction data.
  std::string text;
  // Of an element, sorted by name; of the declaration its version, encoding and standalone;
  // of the document type its public and system identifiers.
  std::vector<std::pair<std::string, std::string>> attributes;
  // Where the piece starts in its text; not part of the document.
  unsigned long line = 0;

  bool operator==(const XmlPiece& other) const {
    return kind == other.kind && name == other.name && text == other.text &&
           attributes == other.attributes;
  }
};

// Reads `text` in the encoding it declares. False when it is not well-formed, or when the
// document depends on declarations that are not in the pieces: a document type with an
// internal subset, a reference to an entity declared outside the text. Then `refusal`, when
// given, tells why and where, e.g. "is not well-formed XML: mismatched tag at line 3".
bool ReadXmlContent(const std::string& text, std::vector<XmlPiece>& content,
                    std::string* refusal = nullptr);

}  // namespace norvax::qmo_client

// The two renderings a message lends its missing body: plain text shown as HTML, and HTML reduced
// to readable plain text (for the text view, the snippet and search).
#pragma once

#include <string>
#include <string_view>

namespace dariv::mime {

// Escapes the text and keeps its line breaks and runs of spaces visible: each line ending (CRLF, LF
// or CR) becomes "<br>\n", and every second space of a run becomes &nbsp;. Input is UTF-8.
std::string text_to_html(std::string_view text);

// Drops tags, comments and the contents of script, style, template and title; block elements become
// line breaks (paragraphs and headings a blank line), list items start with "- ", table cells are
// separated by a space; white space collapses outside <pre>; character references are decoded.
// Trailing blanks of each line and more than one blank line in a row are removed, and the result
// is trimmed. Input is UTF-8; so is the result.
std::string html_to_text(std::string_view html);

}  // namespace dariv::mime

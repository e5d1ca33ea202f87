// HTML pages made from plain text: the text in one pre block (code 325), the text in one centred
// table cell with a br tag after each line (326), and one table row per line of comma- (332) or
// tab-separated (334) values, a quoted field's line ends included in its row. The page templates
// are shared with the link and image lists.
#pragma once

#include <cstddef>
#include <cstdint>

// Page templates, written verbatim through a text stream (each LF reaches the file as CR LF).
// The meta line closes the content attribute before its charset part; the charset attribute is
// what declares Shift-JIS.
inline constexpr char HtmlPageStart[] =
    "<html>\n<meta http-equiv=\"Content-Type\" content=\"text/html\"; charset=SHIFT_JIS>\n";
inline constexpr char HtmlHeadBodyPre[] = "<head>\n<title>\n</title>\n</head>\n<body>\n<pre>\n";
inline constexpr char HtmlPreEnd[] = "</pre>\n</body>\n</html>\n";
inline constexpr char HtmlHeadBody[] = "<head>\n<title>\n</title>\n</head>\n<body>\n";
inline constexpr char HtmlTableStartCell[] = "<table align=\"center\">\n<tr><td>";
inline constexpr char HtmlTableStart[] = "<table align=\"center\">\n";
inline constexpr char HtmlTableEnd[] = "</td>\n</tr>\n</table>\n";
inline constexpr char HtmlPageEnd[] = "</body>\n</html>\n";

// Replaces each tab by "&nbsp;" up to the next multiple of `width` columns, a column being one
// byte of the line (an entity counts as its bytes). `*size` is the capacity on entry and the
// bytes produced on return; the output is zero-terminated behind them whenever the capacity is
// not 0. A tab whose expansion does not fit whole ends the line there.
void ExpandTabsAsNbsp(const unsigned char* line, std::size_t length, unsigned char* out,
                      std::size_t* size, std::int32_t width);

// Whole-file converters in text streams: -1 when a stream cannot be opened (FilterStatus -21 or
// -31), 1 after the conversion (FilterStatus 0).
std::int32_t ConvertTextToPrePage(const char* inputName, const char* outputName);
std::int32_t ConvertTextToLinePage(const char* inputName, const char* outputName);
// 332 splits cells at commas, 334 at tabs; nothing is escaped. A field that begins with a double
// quote runs to its closing quote, separators and line ends included, and two double quotes in
// it are one; a line end in it is written "&#10;" (a CR "&#13;"), which the table converter
// reads back as that byte. A double quote anywhere else is an ordinary byte.
std::int32_t ConvertDelimitedToTable(const char* inputName, const char* outputName,
                                     std::int32_t code);

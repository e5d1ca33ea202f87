/*
 * Runs one conversion per call: it clears the shared line count, chooses the converter by the code
 * and lets it work from the input file to the output file. Most converters answer with a bool that
 * is returned as it is, while the HTML group answers with a number that Succeeded turns into one.
 * UlvanePlugIn makes the call between BeginFilterOutput and EndFilterOutput, and goes by the
 * answer of the latter, not by the bool returned here.
 */
#include "convert/reshaper/dispatch.h"

#include "convert/core/filter_stream.h"
#include "convert/html/html_pages.h"
#include "convert/html/html_tables.h"
#include "convert/html/link_list.h"
#include "convert/html/markup_removal.h"
#include "convert/html/tag_entities.h"
#include "convert/japanese/base64_mime.h"
#include "convert/japanese/char_forms.h"
#include "convert/japanese/euc_line_ends.h"
#include "convert/japanese/kanji_code.h"
#include "convert/japanese/transfer_text.h"
#include "convert/lines/hex_dump.h"
#include "convert/lines/line_ends.h"
#include "convert/lines/line_filters.h"
#include "convert/lines/source_comments.h"
#include "convert/lines/tabs.h"

namespace {

// The HTML converters answer -1 when a stream cannot be opened and 1 after a conversion.
bool Succeeded(std::int32_t result) {
  // The comparison is needed because -1 converted straight to bool would be true, and a file that
  // failed to open would count as a success.
  return result == 1;
}

}  // namespace

// The cases match the rows of kCodeTable that are marked built; a test keeps them in step.
bool DispatchConversion(const char* inputName, const char* outputName, std::int32_t code) {
  // Done before the switch, so that no count from an earlier conversion carries over, whichever
  // case follows.
  LineCount = 0;
  const char* in = inputName;
  const char* out = outputName;
  switch (code) {
    // clang-format off
    case 111: case 112: case 113: case 114: case 115: case 116:
      return ConvertLineEnds(in, out, code);
    case 121: case 122: case 123: case 124: case 125: case 126: case 127: case 128:
      return ConvertKanjiCode(in, out, code);
    case 141: case 142: case 143: case 144:
    case 151: case 152: case 153: case 154: case 155: case 156:
      return ConvertCharacterForms(in, out, code);
    case 161: return ConvertToEucLf(in, out);
    case 163: return ConvertFromEucLf(in, out);
    // The tab converters take a width, not the code. The literals here have to equal tabWidth in
    // the rows of kCodeTable. With width 4, a tab at column 5 advances to 5 - 1 + 4 = 8.
    case 171: return CompressSpacesToTabs(in, out, 2);
    case 172: return CompressSpacesToTabs(in, out, 4);
    case 173: return CompressSpacesToTabs(in, out, 8);
    case 174: return ExpandTabsToSpaces(in, out, 2);
    case 175: return ExpandTabsToSpaces(in, out, 4);
    case 176: return ExpandTabsToSpaces(in, out, 8);
    case 211: return RemoveBlankLines(in, out);
    case 212: return DecodeHexText(in, out);
    case 213: return DumpHex(in, out);
    case 221: return StripSemicolonComments(in, out);
    case 231: return StripSourceComments(in, out);
    case 232: return ConvertLineComments(in, out);
    case 311: case 312: case 313: case 314: case 315:
      return Succeeded(ConvertHtmlLines(in, out, code));
    case 321: case 322:
      return Succeeded(ConvertHtmlToText(in, out, code));
    case 325: return Succeeded(ConvertTextToPrePage(in, out));
    case 326: return Succeeded(ConvertTextToLinePage(in, out));
    // The pairs go by direction, not by number: 331 and 333 read HTML tables, 332 and 334 write
    // them. Within a pair the code selects comma or tab.
    case 331: case 333:
      return Succeeded(ConvertHtmlTables(in, out, code));
    case 332: case 334:
      return Succeeded(ConvertDelimitedToTable(in, out, code));
    case 341: return Succeeded(ConvertStripComments(in, out));
    case 342: return Succeeded(ConvertCleanMarkup(in, out));
    case 351: case 352: case 353: case 354: case 355: case 356:
      return Succeeded(ConvertLinkList(in, out, code));
    case 411: case 412:
      return DecodeTransferText(in, out, code);
    case 413: return DecodeMimeHeader(in, out);
    case 414: return DecodeBase64(in, out);
    case 415: return ConvertShiftJisToJis(in, out);
    case 416: return EncodeBase64(in, out);
    // clang-format on
    default:
      // UlvanePlugIn checks only the range, so gaps such as 162 or 323 arrive here.
      return SetFilterStatus(kStatusNoConverter);
  }
}

// Placement of report elements on PDF pages: a running y position that moves
// down the page and breaks to a new page when an element would pass the bottom.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdfmini/pdfmini.h"
#include "xlsx/xlsx.h"

namespace qv::report {

inline constexpr double kLeft = 40;
inline constexpr double kUsable = 515;
inline constexpr double kTop = 48;
inline constexpr double kBottom = 795;
inline constexpr double kFooter = 820;  // baseline of the page number

struct layout {
  pdfmini::Doc* doc = nullptr;
  pdfmini::Page* page = nullptr;  // always the document's last page
  double y = kTop;                // baseline of the next text, from the top edge

  // Starts a new page when an element of height h would pass the bottom limit.
  void ensure(double h);
  void title(std::string_view text);
  void sub(std::string_view text);
  void h2(std::string_view text);
  void para(std::string_view text);
  // A ruled table; every row holds one text per column width.
  void table(const std::optional<std::vector<std::string>>& header,
             const std::vector<double>& widths, const std::vector<std::vector<std::string>>& rows);

 private:
  void row(bool bold, const std::vector<std::string>& cells, const std::vector<double>& widths);
};

layout newLayout(pdfmini::Doc& doc);

// Widens columns whose longest word would run into the next column, taking
// the room from columns with space to spare; the total stays the same. When
// the words cannot all fit, the widths are left as they are.
void fitWords(std::vector<double>& widths, const std::optional<std::vector<std::string>>& header,
              const std::vector<std::vector<std::string>>& rows);

// The c texts a sheet row shows in a PDF table: money cells as money, other
// numbers as money or whole numbers by the header cell above them or the
// row's label.
std::vector<std::string> cellTexts(const std::vector<xlsx::Cell>& row, size_t c,
                                   const std::vector<xlsx::Cell>* header);

}  // namespace qv::report

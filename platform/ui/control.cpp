/*
 * Keeps one control's properties and reports each change to its form through changed(), which
 * calls Form::noteChange. Most setters return early when the new value equals the stored one, so
 * an unchanged property is never reported. placeIn, setLabelFor, addItem, setFixedRows,
 * setColWidth, clearGrid and setPicture report on every call. setListIndex and setTab also raise
 * the form's click and page-change events. Bad positions or sizes go to raiseError with the
 * invalid-value or invalid-index code, and grid cells sit row by row in cells_, addressed through
 * cell().
 */
#include "platform/ui/control.h"

#include "common/automation_error.h"
#include "platform/ui/form.h"

namespace sw::ui {

// The short name is the "kind" field of the JSON the form sends the host. A value outside the enum
// gives "".
const char* kindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Label:
      return "label";
    case ControlKind::TextBox:
      return "textbox";
    case ControlKind::ComboBox:
      return "combobox";
    case ControlKind::ListBox:
      return "listbox";
    case ControlKind::CheckBox:
      return "checkbox";
    case ControlKind::OptionButton:
      return "option";
    case ControlKind::CommandButton:
      return "button";
    case ControlKind::Frame:
      return "frame";
    case ControlKind::TabControl:
      return "tabs";
    case ControlKind::Grid:
      return "grid";
    case ControlKind::Picture:
      return "picture";
    case ControlKind::Video:
      return "video";
  }
  return "";
}

Control::Control(Form& form, ControlKind kind, std::string name, int32_t index)
    : form_(form), kind_(kind), name_(std::move(name)), index_(index) {}

// Every setter reports through here. The form only records the change while it has a window or one
// is being opened.
void Control::changed() {
  form_.noteChange(*this);
}

void Control::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  changed();
}

void Control::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  changed();
}

void Control::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  changed();
}

void Control::setToolTip(std::string text) {
  if (text == toolTip_) return;
  toolTip_ = std::move(text);
  changed();
}

void Control::move(int32_t left, int32_t top, int32_t width, int32_t height) {
  // Negative left and top are allowed; only a negative width or height is refused, before anything
  // is stored.
  if (width < 0 || height < 0) raiseError(kErrInvalidPropertyValue);
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  changed();
}

void Control::placeIn(std::string container, int32_t page) {
  container_ = std::move(container);
  page_ = page;
  changed();
}

void Control::setLabelFor(std::string control) {
  labelFor_ = std::move(control);
  changed();
}

void Control::setLocked(bool locked) {
  if (locked == locked_) return;
  locked_ = locked;
  changed();
}

void Control::setValue(bool value) {
  // The set control is reported before its siblings are cleared.
  if (value == value_) return;
  value_ = value;
  changed();
  // Option buttons of one container are one group: one of them at most is set.
  if (value && kind_ == ControlKind::OptionButton) {
    for (Control& other : form_.controls_) {
      if (&other != this && other.kind_ == ControlKind::OptionButton &&
          other.container_ == container_ && other.page_ == page_ && other.value_) {
        other.value_ = false;
        other.changed();
      }
    }
  }
}

void Control::clear() {
  // The only no-op is a list that is already empty with nothing selected.
  if (items_.empty() && listIndex_ == -1) return;
  items_.clear();
  listIndex_ = -1;
  changed();
}

void Control::addItem(std::string text, int32_t value) {
  items_.push_back({std::move(text), value});
  changed();
}

const ListItem& Control::item(int32_t i) const {
  if (i < 0 || i >= listCount()) raiseError(kErrInvalidPropertyIndex);
  return items_[static_cast<size_t>(i)];
}

void Control::setListIndex(int32_t i) {
  // -1 is allowed and means no selection.
  if (i < -1 || i >= listCount()) raiseError(kErrInvalidPropertyValue);
  if (i != listIndex_) {
    listIndex_ = i;
    changed();
  }
  // The click is raised even when the position is unchanged, as when a user picks the same item
  // again.
  form_.raiseClick(*this);
}

std::string Control::selectedText() const {
  // listIndex_ stays within items_, since setListIndex checks it and clear resets it to -1.
  return listIndex_ < 0 ? std::string() : items_[static_cast<size_t>(listIndex_)].text;
}

void Control::addTab(std::string caption) {
  tabs_.push_back(std::move(caption));
  changed();
}

void Control::setTab(int32_t page) {
  // With no tabs added every page is refused, though tab_ still reads 0.
  if (page < 0 || page >= static_cast<int32_t>(tabs_.size())) raiseError(kErrInvalidPropertyValue);
  if (page == tab_) return;
  const int32_t previous = tab_;
  tab_ = page;
  changed();
  // The handler gets the page that was shown before; the new one is read from tab().
  form_.raisePageChange(*this, previous);
}

void Control::setGridSize(int32_t rows, int32_t cols) {
  if (rows < 0 || cols < 0) raiseError(kErrInvalidPropertyValue);
  // A new row-by-row vector is filled with the overlap of old and new sizes. cell() still uses the
  // old column count here, because cols_ is updated only afterwards. Going from 2x3 to 3x2, old
  // cell (1,1) at 1*3+1=4 lands at 1*2+1=3.
  std::vector<std::string> cells(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  for (int32_t r = 0; r < rows && r < rows_; ++r)
    for (int32_t c = 0; c < cols && c < cols_; ++c)
      cells[static_cast<size_t>(r * cols + c)] = std::move(cells_[cell(r, c)]);
  cells_ = std::move(cells);
  // New columns start 1000 twips wide; dropped columns lose their widths.
  colWidths_.resize(static_cast<size_t>(cols), 1000);
  rows_ = rows;
  cols_ = cols;
  // The current cell is pulled back to the last row or column, or to 0 when the grid has none.
  if (row_ >= rows_) row_ = rows_ > 0 ? rows_ - 1 : 0;
  if (col_ >= cols_) col_ = cols_ > 0 ? cols_ - 1 : 0;
  changed();
}

void Control::setFixedRows(int32_t rows) {
  if (rows < 0) raiseError(kErrInvalidPropertyValue);
  fixedRows_ = rows;
  changed();
}

size_t Control::cell(int32_t row, int32_t col) const {
  // Every cell accessor goes through this check. Row 2, column 1 of a 4-column grid gives 2*4+1=9.
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) raiseError(kErrInvalidPropertyIndex);
  return static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col);
}

const std::string& Control::textMatrix(int32_t row, int32_t col) const {
  return cells_[cell(row, col)];
}

void Control::setTextMatrix(int32_t row, int32_t col, std::string text) {
  std::string& at = cells_[cell(row, col)];
  if (at == text) return;
  at = std::move(text);
  changed();
}

int32_t Control::colWidth(int32_t col) const {
  if (col < 0 || col >= cols_) raiseError(kErrInvalidPropertyIndex);
  return colWidths_[static_cast<size_t>(col)];
}

void Control::setColWidth(int32_t col, int32_t width) {
  if (col < 0 || col >= cols_) raiseError(kErrInvalidPropertyIndex);
  // The width itself is not checked, and the change is reported even when it is the same.
  colWidths_[static_cast<size_t>(col)] = width;
  changed();
}

void Control::setRow(int32_t row) {
  if (row < 0 || row >= rows_) raiseError(kErrInvalidPropertyIndex);
  // No event is raised here; Form::event raises the click once both row and column are set.
  if (row == row_) return;
  row_ = row;
  changed();
}

void Control::setCol(int32_t col) {
  if (col < 0 || col >= cols_) raiseError(kErrInvalidPropertyIndex);
  if (col == col_) return;
  col_ = col;
  changed();
}

void Control::clearGrid() {
  // Sizes, column widths and the current cell stay as they were.
  for (auto& c : cells_)
    c.clear();
  changed();
}

void Control::setPicture(std::string name) {
  picture_ = std::move(name);
  changed();
}

}  // namespace sw::ui

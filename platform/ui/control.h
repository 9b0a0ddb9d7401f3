// One control of a form: a label, text box, drop-down or list with item values, check box,
// option button, command button (alone or as a member of a control array), frame, tab control
// with pages, grid, picture or video control. Its properties are what the owner's code reads
// and writes; every change is noted with the form, which brings the host's pages up to date.
//
// Positions and sizes are in twips (1440 an inch; 15 a pixel on the 96 dots-per-inch screen),
// relative to the control's container: the form, a frame, or a page of a tab control.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sw::ui {

class Form;

enum class ControlKind : uint8_t {
  Label,
  TextBox,
  ComboBox,  // a drop-down list
  ListBox,
  CheckBox,
  OptionButton,
  CommandButton,
  Frame,
  TabControl,
  Grid,
  Picture,
  Video,
};
const char* kindName(ControlKind kind);

struct ListItem {
  std::string text;
  int32_t value = 0;  // the item's value (ItemData)
};

class Control {
 public:
  // Made by Form::add.
  Control(Form& form, ControlKind kind, std::string name, int32_t index);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  Form& form() const { return form_; }
  ControlKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  // The member's index in a control array; -1 for a control that is no member of one.
  int32_t index() const { return index_; }

  // --- Every control. The text is a text box's text and the caption of the others.
  const std::string& text() const { return text_; }
  void setText(std::string text);
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool visible() const { return visible_; }
  void setVisible(bool visible);
  const std::string& toolTip() const { return toolTip_; }
  void setToolTip(std::string text);
  int32_t left() const { return left_; }
  int32_t top() const { return top_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  void move(int32_t left, int32_t top, int32_t width, int32_t height);
  void setLeft(int32_t left) { move(left, top_, width_, height_); }
  void setSize(int32_t width, int32_t height) { move(left_, top_, width, height); }
  // The frame or tab control the control sits in ("" for the form) and, in a tab control, the
  // page (from 0).
  const std::string& container() const { return container_; }
  int32_t page() const { return page_; }
  void placeIn(std::string container, int32_t page = -1);
  // A label names the control it describes, for screen readers and the keyboard.
  const std::string& labelFor() const { return labelFor_; }
  void setLabelFor(std::string control);
  // A text box that only shows its text.
  bool locked() const { return locked_; }
  void setLocked(bool locked);

  // --- Check box and option button: checked or not. Setting an option button clears the other
  // option buttons of its container.
  bool value() const { return value_; }
  void setValue(bool value);

  // --- Drop-down and list.
  void clear();
  void addItem(std::string text, int32_t value = 0);
  int32_t listCount() const { return static_cast<int32_t>(items_.size()); }
  const std::vector<ListItem>& items() const { return items_; }
  // Raises 381 "Invalid property array index" outside 0 to listCount() - 1.
  const ListItem& item(int32_t i) const;
  int32_t itemData(int32_t i) const { return item(i).value; }
  // The selected position, -1 for none. Setting it raises the control's click event, as a
  // choice of the user would; a position outside -1 to listCount() - 1 raises 380.
  int32_t listIndex() const { return listIndex_; }
  void setListIndex(int32_t i);
  // The selected item's text, "" with none selected.
  std::string selectedText() const;

  // --- Tab control.
  void addTab(std::string caption);
  const std::vector<std::string>& tabs() const { return tabs_; }
  // The shown page. Showing another one raises the page-change event.
  int32_t tab() const { return tab_; }
  void setTab(int32_t page);

  // --- Grid: rows and columns from 0, the first `fixedRows` rows a header.
  void setGridSize(int32_t rows, int32_t cols);
  int32_t rows() const { return rows_; }
  int32_t cols() const { return cols_; }
  int32_t fixedRows() const { return fixedRows_; }
  void setFixedRows(int32_t rows);
  // Raise 381 outside the grid.
  const std::string& textMatrix(int32_t row, int32_t col) const;
  void setTextMatrix(int32_t row, int32_t col, std::string text);
  int32_t colWidth(int32_t col) const;
  void setColWidth(int32_t col, int32_t width);
  // The current cell; setting a row or column outside the grid raises 381.
  int32_t row() const { return row_; }
  int32_t col() const { return col_; }
  void setRow(int32_t row);
  void setCol(int32_t col);
  // Every cell emptied, the size kept.
  void clearGrid();

  // --- Picture: the name of the picture shown ("help").
  const std::string& picture() const { return picture_; }
  void setPicture(std::string name);

 private:
  friend class Form;
  void changed();
  size_t cell(int32_t row, int32_t col) const;

  Form& form_;
  ControlKind kind_;
  std::string name_;
  int32_t index_;
  std::string text_;
  bool enabled_ = true;
  bool visible_ = true;
  std::string toolTip_;
  int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  std::string container_;
  int32_t page_ = -1;
  std::string labelFor_;
  bool locked_ = false;
  bool value_ = false;
  std::vector<ListItem> items_;
  int32_t listIndex_ = -1;
  std::vector<std::string> tabs_;
  int32_t tab_ = 0;
  int32_t rows_ = 0, cols_ = 0, fixedRows_ = 0;
  std::vector<std::string> cells_;
  std::vector<int32_t> colWidths_;
  int32_t row_ = 0, col_ = 0;
  std::string picture_;
  bool dirty_ = false;  // noted with the form since its last report to the host
};

}  // namespace sw::ui

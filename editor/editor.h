// Sorvex's own window, as every edition with an editor shows it: the static
// curve of the law in use with its operating point, input, output and
// gain-reduction meters with their scales and figures, a history of the last
// eight seconds, and every control of the table within reach (knobs for the
// continuous ones, menus for the named ones, a switch for bypass). It knows
// no plug-in format: the format's glue draws it into its window with cairo,
// passes the mouse on, tells it what the host changed and what the meters
// read, and carries its gestures to the host.
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/controls/controls.h"

namespace editor {

// What the editor asks of its format's glue: a gesture on a control (begin,
// values in the control's units, end), so that the host records it as the
// user's.
class Gestures {
 public:
  virtual void begin(controls::Id id) = 0;
  virtual void set(controls::Id id, double value) = 0;
  virtual void end(controls::Id id) = 0;

 protected:
  ~Gestures() = default;
};

// What the meters read at one moment.
struct Reading {
  double inputDb = -90.0;      // what the detector measures
  double outputDb = -90.0;     // the output's peak
  double reductionDb = 0.0;    // 0 or below
};

class Editor {
 public:
  // The size at scale 1, in pixels.
  static constexpr int kWidth = 800, kHeight = 470;
  // The sizes a host may give the window: the layout's proportions, from
  // three quarters of its size at scale 1 to four times; `fit` gives the
  // largest that fits in `width` by `height`.
  static constexpr double kSmallest = 0.75, kLargest = 4.0;
  struct Size {
    int width, height;
  };
  static Size fit(double width, double height);
  // The largest of them: four times the size at scale 1.
  static constexpr Size kLargestSize = {static_cast<int>(kWidth * kLargest), static_cast<int>(kHeight * kLargest)};
  // The history's length.
  static constexpr double kHistorySeconds = 8.0;

  explicit Editor(Gestures& gestures);

  // A control's value as the host has it now (automation, a preset, undo);
  // a control under the mouse keeps the user's value until it is let go.
  void setValue(controls::Id id, double value);
  double value(controls::Id id) const { return values[id]; }
  // The meters at `seconds` (any clock that goes forward).
  void addReading(const Reading& reading, double seconds);
  // Every control and the meters as an edition keeps them, now: `valueOf`
  // gives each control in its units (the gain reduction, as the table has
  // it, a positive amount).
  template <typename ValueOf>
  void follow(ValueOf valueOf) {
    for (uint32_t i = 0; i < controls::kCount; ++i)
      setValue(static_cast<controls::Id>(i), valueOf(static_cast<controls::Id>(i)));
    addReading({valueOf(controls::kInputLevel), valueOf(controls::kOutputLevel), -valueOf(controls::kGainReduction)},
               clock());
  }
  // Seconds of a steady clock, as readings and clicks are stamped.
  static double clock();

  // Draws the whole window, `width` by `height` pixels, scaled to fit.
  void draw(cairo_t* cr, double width, double height);
  // Whether something changed since the last draw.
  bool needsDrawing() const { return dirty; }

  // The mouse, in the window's pixels as drawn last. `fine`: the user holds
  // shift (or control) for small steps. Returns whether it hit something.
  bool press(double x, double y, bool fine, double seconds);
  void drag(double x, double y, bool fine);
  void release(double x, double y);
  // Wheel steps: positive away from the user.
  void scroll(double x, double y, double steps, bool fine);
  // The keyboard: a knob clicked has the focus (Tab moves it on), arrows
  // step it; a click on its value starts typing one, which Return takes
  // (as the table's parser reads it: "-20", "4:1", "limit", "peak") and
  // Escape drops. Returns whether the key was used.
  enum class Key { kCharacter, kBackspace, kReturn, kEscape, kUp, kDown, kLeft, kRight, kTab };
  bool key(Key key, char character, bool fine);
  // Whether keys are the editor's now: a value being typed, or a menu open.
  bool wantsKeys() const { return menuOpen || editing >= 0; }
  // The text being typed, and for which control (none: kCount).
  const std::string& typing() const { return typed; }
  controls::Id typingFor() const;

  // Where a control's knob, menu or switch sits, in the window's pixels at
  // scale 1 (for tests that click it); an empty box when it has none.
  struct Box {
    double left = 0, top = 0, width = 0, height = 0;
    bool contains(double x, double y) const { return x >= left && x < left + width && y >= top && y < top + height; }
    double centreX() const { return left + width / 2; }
    double centreY() const { return top + height / 2; }
  };
  Box boxOf(controls::Id id) const;
  // The button of a control's menu (Ratio has a knob and a menu).
  Box menuButtonOf(controls::Id id) const;
  // The box of an open menu's item, when a menu is open.
  Box menuItemBox(size_t item) const;
  // The button that opens the factory presets' menu.
  Box presetButton() const { return presetBox; }
  // What that button says: the preset the controls are set to ("Default"
  // for the defaults), the last one chosen with a mark (" *") once a
  // control differs from it, or "Presets".
  std::string presetLabel() const;

 private:
  enum class Kind { kKnob, kMenu, kSwitch };
  struct Widget {
    controls::Id id;
    Kind kind;
    Box box;
    const char* label;
  };
  // An open menu: its items in columns of `rows` when they would not fit
  // the window's height in one.
  struct Menu {
    int widget = -1;              // the control's widget, or -1 for presets
    std::vector<std::string> items;
    std::vector<double> values;   // each item's value
    Box box;
    size_t rows = 1;              // items a column
    double columnWidth = 120.0;
    size_t highlighted = 0;       // the item Return chooses, moved by the arrows and the wheel
  };
  static constexpr double kItemHeight = 20.0;

  void layOut();
  int widgetAt(double x, double y) const;
  void openMenu(int widget);
  void openPresetMenu();
  // Lays the open menu's items out below (or above) `under`, in columns
  // when they are many.
  void placeMenu(const Box& under, double width);
  bool menuKey(Key key);
  void choose(size_t item);
  void setFromUser(controls::Id id, double value);

  void drawHeader(cairo_t* cr) const;
  void drawCurve(cairo_t* cr) const;
  void drawMeters(cairo_t* cr) const;
  void drawHistory(cairo_t* cr, double now) const;
  void drawKnob(cairo_t* cr, const Widget& w) const;
  void drawMenuButton(cairo_t* cr, const Widget& w) const;
  void drawSwitch(cairo_t* cr, const Widget& w) const;
  void drawOpenMenu(cairo_t* cr) const;

  Gestures& gestures;
  std::array<double, controls::kCount> values{};
  std::vector<Widget> widgets;
  Box curveBox, metersBox, historyBox, presetBox;

  // The history: a reading every so often, the oldest dropped.
  struct Sample {
    double seconds;
    Reading reading;
  };
  std::vector<Sample> history;
  size_t historyStart = 0;  // a ring: the oldest
  Reading now;
  double nowSeconds = 0.0;
  // Held for the operating point and the meters' peak marks.
  double pointInputDb = -90.0, pointSetAt = -1.0;
  double inputHoldDb = -90.0, outputHoldDb = -90.0, reductionHoldDb = 0.0, holdSetAt[3] = {-1.0, -1.0, -1.0};

  // The gesture under way.
  int dragging = -1;
  double dragStartY = 0.0, dragStartPosition = 0.0;
  double lastPress = -1.0;
  int lastPressed = -1;
  Menu menu;
  bool menuOpen = false;
  int chosenPreset = -1;  // the preset last chosen from the menu (presets::kCount: the defaults)
  // A control's value in a preset (kCount: the defaults), and whether the
  // controls a preset shapes are at its values.
  static double presetValue(size_t preset, controls::Id id);
  bool atPreset(size_t preset) const;
  int focus = -1;    // the knob the keys move
  int editing = -1;  // the knob whose value is being typed
  std::string typed;
  void step(int widget, double steps, bool fine);

  double scale = 1.0, offsetX = 0.0, offsetY = 0.0;
  bool dirty = true;
};

}  // namespace editor

/*
 * The editor's whole interface, laid out once at a fixed size of kWidth by kHeight and drawn with
 * cairo, scaled and centred into whatever window the host gives. Control values come from the host
 * through setValue, and meter readings come in through addReading, which also keeps the peak
 * holds, the operating point and a ring of recent readings. Presses, drags, wheel steps and keys
 * are mapped back into the scale-1 layout using the scale and offsets stored by the last draw.
 * They become value changes through setFromUser, wrapped in gestures.begin and gestures.end. Menus
 * for a control's values or for the presets are built, placed and then chosen from. Every change
 * sets dirty, and draw clears it.
 */
#include "editor/editor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "display/palette.h"
#include "display/picture.h"
#include "engine/dynamics.h"
#include "engine/controls/presets.h"

namespace editor {
namespace {

using controls::Id;

using display::Colour;
using display::kBackground;
using display::kBarBackground;
using display::kFont;
using display::kGrid;
using display::kHold;
using display::kInput;
using display::kReduction;
using display::kText;
using display::use;
constexpr Colour kPanel = kBarBackground;
constexpr Colour kDim{0.55, 0.55, 0.58};
constexpr Colour kAccent = display::kCurve;
constexpr Colour kOutput = display::kCurve;
// The Bypass switch's fill while processing is off.
constexpr Colour kOff{0.45, 0.20, 0.18};

// The meters' and the history's range, in dB.
constexpr double kLowestDb = -60.0, kHighestDb = 6.0, kDeepestReductionDb = -30.0;
// A meter's peak mark and the operating point hold this long.
constexpr double kHoldSeconds = 1.5, kPointSeconds = 0.15;
// A knob's whole range takes this drag; with the fine modifier ten times more.
constexpr double kDragPixels = 250.0;
// Two presses on the same widget closer together than this count as a double press; on a knob it
// restores the default.
constexpr double kDoubleClickSeconds = 0.35;

// Filling consumes the path, so no current point is left behind for the next drawing call.
void fill(cairo_t* cr, const Editor::Box& b, Colour c) {
  use(cr, c);
  cairo_rectangle(cr, b.left, b.top, b.width, b.height);
  cairo_fill(cr);
}

// Text at x (left, centred or right of it) with its baseline at y.
enum class Align { kLeft, kCentre, kRight };
// The face and size are set on each call. Centring and right alignment use the text's advance, so
// a string 40 wide centred at x = 100 starts at 80. The current point is left at the text's end.
void text(cairo_t* cr, const std::string& s, double x, double y, double size, Colour c, Align align = Align::kLeft,
          bool bold = false) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  const double left = align == Align::kLeft ? x : (align == Align::kCentre ? x - e.x_advance / 2 : x - e.x_advance);
  use(cr, c);
  cairo_move_to(cr, left, y);
  cairo_show_text(cr, s.c_str());
}

// The control's own formatting of a value, through a 48-byte buffer.
std::string formatted(Id id, double value) {
  char buffer[48];
  controls::format(id, value, buffer, sizeof buffer);
  return buffer;
}

// Anything at or below -89.95 dB, and NaN (the comparison fails), is shown as "-inf"; -89.94 still
// prints as "-89.9".
std::string decibels(double db, const char* format = "%.1f") {
  if (!(db > -89.95)) return "-inf";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, db);
  return buffer;
}

// A level's place in [0, 1] along a meter.
double levelFraction(double db) { return std::clamp((db - kLowestDb) / (kHighestDb - kLowestDb), 0.0, 1.0); }
// Reduction is 0 or negative: -15 dB gives 0.5 of the bar, positive values give 0 and anything
// deeper than -30 dB gives 1. For levels, -27 dB gives (-27 + 60) / 66 = 0.5.
double reductionFraction(double db) { return std::clamp(db / kDeepestReductionDb, 0.0, 1.0); }

// The layout at scale 1.
constexpr double kMargin = 12.0, kHeader = 34.0, kTop = kHeader + 8.0, kPanelSize = 262.0;
// The knob row starts at 42 + 262 + 12 = 316 and the menu row at 316 + 92 + 8 = 416.
constexpr double kKnobRow = kTop + kPanelSize + 12.0, kKnobWidth = 70.0, kKnobHeight = 92.0;
constexpr double kMenuRow = kKnobRow + kKnobHeight + 8.0, kMenuHeight = 22.0;

}  // namespace

// Values start at every control's default until the host sends its own.
Editor::Editor(Gestures& gestures) : gestures(gestures) {
  for (uint32_t i = 0; i < controls::kCount; ++i) {
    const auto id = static_cast<Id>(i);
    values[i] = controls::describe(id).defaultValue;
  }
  // The reserved capacity is the history ring's size: addReading appends only until it is reached,
  // then overwrites. It must be set before the first reading.
  history.reserve(1024);
  // layOut appends to widgets, so it runs once, here.
  layOut();
}

// Widget order matters. The 11 knobs come first, then the 6 menus, then the switch; focus,
// dragging, editing and Tab all work by index into this order.
void Editor::layOut() {
  curveBox = {kMargin, kTop, kPanelSize, kPanelSize};
  metersBox = {kMargin + kPanelSize + 12.0, kTop, 138.0, kPanelSize};
  historyBox = {metersBox.left + metersBox.width + 12.0, kTop, 0.0, kPanelSize};
  // The history panel takes whatever width is left after the curve and meter panels.
  historyBox.width = kWidth - kMargin - historyBox.left;
  const Id knobs[] = {controls::kThreshold, controls::kRatio,     controls::kAttack, controls::kRelease,
                      controls::kKnee,      controls::kRange,     controls::kHold,   controls::kMix,
                      controls::kOutput,    controls::kLookahead, controls::kHighPass};
  // Each knob gets an equal slot across the width, with its 70-wide box centred in the slot.
  const double knobSpacing = (kWidth - 2 * kMargin) / std::size(knobs);
  double x = kMargin;
  for (Id id : knobs) {
    // The table's names, but one too long for a knob.
    const char* label = id == controls::kHighPass ? "Key HPF" : controls::describe(id).name;
    // The plain label reaches here as well: the ternary yields either "Key HPF" or the control
    // table's name.
    widgets.push_back({id, Kind::kKnob, {x + (knobSpacing - kKnobWidth) / 2, kKnobRow, kKnobWidth, kKnobHeight}, label});
    x += knobSpacing;
  }
  // The Ratio's named points, then the named controls.
  struct Named {
    Id id;
    const char* label;
  };
  const Named menus[] = {{controls::kRatio, "Ratio"}, {controls::kDetector, "Detector"},
                         {controls::kLink, "Link"},   {controls::kKey, "Key"},
                         {controls::kTrigger, "Trigger"}, {controls::kCurve, "Curve"}};
  const double menuSpacing = (kWidth - 2 * kMargin) / std::size(menus);
  x = kMargin;
  for (const Named& m : menus) {
    // Menu buttons fill their slots less 4 on each side. Ratio appears both as a knob and as a
    // menu button.
    widgets.push_back({m.id, Kind::kMenu, {x + 4, kMenuRow, menuSpacing - 8, kMenuHeight}, m.label});
    x += menuSpacing;
  }
  // The switch shows kEnabled: 1 is processing, and below 0.5 is drawn as bypassed.
  widgets.push_back({controls::kEnabled, Kind::kSwitch, {kWidth - kMargin - 86.0, 7.0, 86.0, 22.0}, "Bypass"});
  presetBox = {kWidth / 2.0 - 110.0, 7.0, 220.0, 22.0};
}

// Host changes are ignored for ids outside the table. They are also ignored while a knob showing
// that id is being dragged, so the host's echo cannot pull the knob away from the hand.
void Editor::setValue(Id id, double value) {
  if (id >= controls::kCount) return;
  if (dragging >= 0 && widgets[static_cast<size_t>(dragging)].id == id) return;  // the user's hand is on it
  if (values[id] != value) dirty = true;
  values[id] = value;
}

// The value is bounded first, and an unchanged result is dropped without calling gestures.set.
// Callers open and close the gesture around this call.
void Editor::setFromUser(Id id, double value) {
  value = controls::bounded(id, value);
  if (values[id] == value) return;
  values[id] = value;
  gestures.set(id, value);
  dirty = true;
}

// The smaller of the two ratios is used, so the whole editor fits the window. A NaN ratio falls
// back to 1, then the zoom is limited to kSmallest..kLargest and the size rounded to whole pixels.
Editor::Size Editor::fit(double width, double height) {
  double zoom = std::min(width / kWidth, height / kHeight);
  zoom = std::isnan(zoom) ? 1.0 : std::clamp(zoom, kSmallest, kLargest);
  return {static_cast<int>(std::lround(kWidth * zoom)), static_cast<int>(std::lround(kHeight * zoom))};
}

// Steady-clock seconds, which never go backwards; only differences between them are used.
double Editor::clock() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Editor::addReading(const Reading& reading, double seconds) {
  now = reading;
  nowSeconds = seconds;
  // The point: the loudest input over a short while, not one block's.
  if (reading.inputDb >= pointInputDb || seconds - pointSetAt > kPointSeconds) {
    pointInputDb = reading.inputDb;
    pointSetAt = seconds;
  }
  // The level holds keep the highest value and the reduction hold keeps the lowest (deepest) one,
  // each for 1.5 s. `which` selects that hold's own timestamp.
  auto hold = [&](double& held, double value, bool higher, int which) {
    if ((higher ? value >= held : value <= held) || seconds - holdSetAt[which] > kHoldSeconds) {
      held = value;
      holdSetAt[which] = seconds;
    }
  };
  hold(inputHoldDb, reading.inputDb, true, 0);
  hold(outputHoldDb, reading.outputDb, true, 1);
  hold(reductionHoldDb, reading.reductionDb, false, 2);
  // Drop what has left the history, keep the rest in order.
  if (history.size() < history.capacity()) {
    history.push_back({seconds, reading});
  } else {
    history[historyStart] = {seconds, reading};
    historyStart = (historyStart + 1) % history.size();
  }
  dirty = true;
}

// A knob or switch is preferred over a menu button for the same id, so Ratio gives its knob's box.
// Without any widget for the id, the box is empty.
Editor::Box Editor::boxOf(Id id) const {
  for (const Widget& w : widgets)
    if (w.id == id && w.kind != Kind::kMenu) return w.box;
  for (const Widget& w : widgets)
    if (w.id == id) return w.box;
  return {};
}

Editor::Box Editor::menuButtonOf(Id id) const {
  for (const Widget& w : widgets)
    if (w.id == id && w.kind == Kind::kMenu) return w.box;
  return {};
}

// Items run down a column before the next one begins: with 10 rows, item 23 is in column 2, row 3.
Editor::Box Editor::menuItemBox(size_t item) const {
  if (!menuOpen || item >= menu.items.size()) return {};
  const auto column = static_cast<double>(item / menu.rows), row = static_cast<double>(item % menu.rows);
  return {menu.box.left + column * menu.columnWidth, menu.box.top + kItemHeight * row, menu.columnWidth, kItemHeight};
}

// Rows are as many as fit in the window's height less 8, at least 1 and at most the item count.
// Columns take the rest: 25 items in 10 rows make 3 columns, and the menu is 3 × width wide.
void Editor::placeMenu(const Box& under, double width) {
  const double room = kHeight - 8.0;  // the window's height, less a margin
  const size_t count = menu.items.size();
  menu.rows = std::max<size_t>(1, std::min(count, static_cast<size_t>(room / kItemHeight)));
  const size_t columns = (count + menu.rows - 1) / menu.rows;
  menu.columnWidth = width;
  const double height = kItemHeight * static_cast<double>(menu.rows), total = width * static_cast<double>(columns);
  // Below its button where it fits, else above it, else from the top.
  double top = under.top + under.height;
  if (top + height > kHeight - 4.0) top = under.top - height;
  if (top < 4.0) top = std::max(4.0, kHeight - 4.0 - height);
  // The menu's left edge follows its button but stays at least 4 from both window edges where the
  // menu fits. When it is wider than the window, it starts at 4.
  const double left = std::clamp(under.left, 4.0, std::max(4.0, kWidth - 4.0 - total));
  menu.box = {left, top, total, height};
  // An empty item list leaves the menu closed.
  menuOpen = count > 0;
  dirty = true;
}

// The first widget in layout order whose box holds the point, or -1.
int Editor::widgetAt(double x, double y) const {
  for (size_t i = 0; i < widgets.size(); ++i)
    if (widgets[i].box.contains(x, y)) return static_cast<int>(i);
  return -1;
}

bool Editor::press(double x, double y, bool fine, double seconds) {
  (void)fine;
  // Window coordinates go back into the scale-1 layout, using the offset and scale from the last
  // draw.
  x = (x - offsetX) / scale;
  y = (y - offsetY) / scale;
  // Any press closes an open menu and is consumed. Inside the menu, the column and row pick the
  // item; an empty cell in the last column gives an index past the end, which choose ignores.
  if (menuOpen) {
    menuOpen = false;
    dirty = true;
    if (menu.box.contains(x, y))
      choose(static_cast<size_t>((x - menu.box.left) / menu.columnWidth) * menu.rows +
             static_cast<size_t>((y - menu.box.top) / kItemHeight));
    return true;
  }
  if (presetBox.contains(x, y)) {
    openPresetMenu();
    return true;
  }
  const int hit = widgetAt(x, y);
  if (hit < 0) return false;
  const Widget& w = widgets[static_cast<size_t>(hit)];
  // Any typing in progress ends here without being applied.
  editing = -1;
  // The lower part of a knob, where its value is written, starts typing a value instead of a drag.
  if (w.kind == Kind::kKnob && y >= w.box.top + 74.0) {  // on its value: type one
    focus = editing = hit;
    typed.clear();
    dirty = true;
    return true;
  }
  const bool twice = hit == lastPressed && seconds - lastPress < kDoubleClickSeconds;
  lastPressed = hit;
  lastPress = seconds;
  switch (w.kind) {
    case Kind::kKnob:
      focus = hit;
      gestures.begin(w.id);
      // A double press is one whole gesture. lastPressed is cleared so that a third press does not
      // count as another double.
      if (twice) {  // back to the default
        setFromUser(w.id, controls::describe(w.id).defaultValue);
        gestures.end(w.id);
        lastPressed = -1;
        return true;
      }
      // The gesture begun above stays open until release.
      dragging = hit;
      dragStartY = y;
      dragStartPosition = controls::toNormalized(w.id, values[w.id]);
      return true;
    case Kind::kMenu:
      openMenu(hit);
      return true;
    case Kind::kSwitch:
      gestures.begin(w.id);
      // The switch flips between 0 and 1 around the 0.5 threshold.
      setFromUser(w.id, values[w.id] > 0.5 ? 0.0 : 1.0);
      gestures.end(w.id);
      return true;
  }
  return false;
}

// Only vertical travel counts, and upward raises the value. Coarsely, 250 px from the press point
// covers the whole range, so 50 px up adds 0.2; fine needs 2500 px.
void Editor::drag(double x, double y, bool fine) {
  (void)x;
  if (dragging < 0) return;
  y = (y - offsetY) / scale;
  const Widget& w = widgets[static_cast<size_t>(dragging)];
  const double travel = (dragStartY - y) / (fine ? kDragPixels * 10.0 : kDragPixels);
  const double position = std::clamp(dragStartPosition + travel, 0.0, 1.0);
  // In fine mode the anchor moves to the current position on every move. Switching fine on or off
  // mid-drag then carries on from where the knob is, instead of jumping to where the press point
  // would put it.
  if (fine) {  // further travel goes on from here, fine
    dragStartPosition = position;
    dragStartY = y;
  }
  setFromUser(w.id, controls::fromNormalized(w.id, position));
}

// This ends the gesture that press opened for the dragged knob and redraws its value in the plain
// colour.
void Editor::release(double x, double y) {
  (void)x, (void)y;
  if (dragging < 0) return;
  gestures.end(widgets[static_cast<size_t>(dragging)].id);
  dragging = -1;
  dirty = true;
}

void Editor::scroll(double x, double y, double steps, bool fine) {
  // A positive wheel step moves the highlight up.
  if (menuOpen) {  // the wheel walks the open menu
    menuKey(steps > 0 ? Key::kUp : Key::kDown);
    return;
  }
  const int hit = widgetAt((x - offsetX) / scale, (y - offsetY) / scale);
  // Only a knob under the pointer is stepped, and not while a drag is under way.
  if (hit < 0 || dragging >= 0 || menuOpen || widgets[static_cast<size_t>(hit)].kind != Kind::kKnob) return;
  step(hit, steps, fine);
}

// A knob moved by `steps` of 2 % of its travel (0.2 % fine), as one gesture.
void Editor::step(int widget, double steps, bool fine) {
  const Widget& w = widgets[static_cast<size_t>(widget)];
  // One step from 0.5 gives 0.52, or 0.502 fine. The result is clamped to [0, 1], and when nothing
  // changes the gesture opens and closes with no value set.
  const double position = controls::toNormalized(w.id, values[w.id]) + steps * (fine ? 0.002 : 0.02);
  gestures.begin(w.id);
  setFromUser(w.id, controls::fromNormalized(w.id, std::clamp(position, 0.0, 1.0)));
  gestures.end(w.id);
}

// kCount stands for "no knob being typed into".
controls::Id Editor::typingFor() const {
  return editing >= 0 ? widgets[static_cast<size_t>(editing)].id : controls::kCount;
}

// An open menu's keys: the arrows walk it (left and right across columns),
// Return chooses, Escape closes; other keys are not its.
bool Editor::menuKey(Key key) {
  const size_t count = menu.items.size();
  size_t& at = menu.highlighted;
  switch (key) {
    // Up and Down wrap past the ends. Left and Right move by a column's worth of rows and stay put
    // at the first or last column.
    case Key::kUp: at = at == 0 ? count - 1 : at - 1; break;
    case Key::kDown: at = at + 1 == count ? 0 : at + 1; break;
    case Key::kLeft: at = at >= menu.rows ? at - menu.rows : at; break;
    case Key::kRight: at = at + menu.rows < count ? at + menu.rows : at; break;
    case Key::kReturn:
      // The menu is closed before choose runs.
      menuOpen = false;
      choose(at);
      break;
    case Key::kEscape: menuOpen = false; break;
    default: return false;
  }
  dirty = true;
  return true;
}

// An open menu takes keys first, then a value being typed, then the focused knob. Keys none of
// them use return false so the host can handle them.
bool Editor::key(Key key, char character, bool fine) {
  if (menuOpen) return menuKey(key);
  if (editing >= 0) {
    const Id id = widgets[static_cast<size_t>(editing)].id;
    switch (key) {
      case Key::kCharacter:
        // Only printable ASCII is kept, up to 24 characters.
        if (character >= ' ' && character <= '~' && typed.size() < 24) typed += character;
        break;
      case Key::kBackspace:
        if (!typed.empty()) typed.pop_back();
        break;
      case Key::kReturn:
        // Text that does not parse is discarded; either way, typing ends.
        if (const std::optional<double> value = controls::parse(id, typed)) {
          gestures.begin(id);
          setFromUser(id, *value);
          gestures.end(id);
        }
        editing = -1;
        break;
      case Key::kEscape:
        editing = -1;
        break;
      default:
        return false;
    }
    dirty = true;
    return true;
  }
  if (focus < 0) return false;
  switch (key) {
    case Key::kUp:
    case Key::kRight:
      step(focus, 1.0, fine);
      return true;
    case Key::kDown:
    case Key::kLeft:
      step(focus, -1.0, fine);
      return true;
    case Key::kTab:
      // The next knob, round.
      do focus = (focus + 1) % static_cast<int>(widgets.size());
      while (widgets[static_cast<size_t>(focus)].kind != Kind::kKnob);
      dirty = true;
      return true;
    case Key::kReturn:
      // Return starts typing into the focused knob, as a press on its value does.
      focus = editing = focus;
      typed.clear();
      dirty = true;
      return true;
    default:
      return false;
  }
}

void Editor::openMenu(int widget) {
  const Widget& w = widgets[static_cast<size_t>(widget)];
  const controls::Control& c = controls::describe(w.id);
  menu = Menu{};
  menu.widget = widget;
  // Enumerations and toggles list every whole step from the minimum through the maximum, so 0..3
  // gives four items. Other controls list their named points.
  if (c.scale == controls::Scale::kEnumeration || c.scale == controls::Scale::kToggle) {
    for (double v = c.minimum; v <= c.maximum + 0.5; v += 1.0) {
      menu.items.push_back(formatted(w.id, v));
      menu.values.push_back(v);
    }
  } else {
    for (size_t i = 0; i < c.pointCount; ++i) {
      menu.items.push_back(formatted(w.id, c.points[i].value));
      menu.values.push_back(c.points[i].value);
    }
  }
  // The item equal to the current value is highlighted; with no exact match the highlight stays at
  // Menu{}'s value.
  for (size_t i = 0; i < menu.values.size(); ++i)
    if (menu.values[i] == values[w.id]) menu.highlighted = i;
  // Menus are at least 120 wide even under a narrower button.
  placeMenu(w.box, std::max(w.box.width, 120.0));
}

// The factory presets, the same in every edition, then the defaults.
void Editor::openPresetMenu() {
  // menu.widget keeps Menu{}'s value, and choose treats a negative widget as the preset menu.
  menu = Menu{};
  for (size_t i = 0; i < presets::kCount; ++i) {
    menu.items.emplace_back(presets::at(i).name);
    menu.values.push_back(static_cast<double>(i));
  }
  menu.items.emplace_back("Reset to defaults");
  // The last item's value is kCount, which presetValue reads as the defaults.
  menu.values.push_back(static_cast<double>(presets::kCount));
  placeMenu(presetBox, presetBox.width);
}

void Editor::choose(size_t item) {
  // Indices past the end, from an empty cell, change nothing.
  if (item >= menu.values.size()) return;
  if (menu.widget < 0) {
    // A preset, or the defaults: every control it shapes, each as one
    // gesture the host records (its own controls then show it too).
    chosenPreset = static_cast<int>(item);
    for (uint32_t i = 0; i < controls::kCount; ++i) {
      const auto id = static_cast<Id>(i);
      if (!presets::shapesTheSound(id)) continue;
      gestures.begin(id);
      setFromUser(id, presetValue(item, id));
      gestures.end(id);
    }
    return;
  }
  const Id id = widgets[static_cast<size_t>(menu.widget)].id;
  gestures.begin(id);
  setFromUser(id, menu.values[item]);
  gestures.end(id);
}

// Any index at or past kCount means each control's default.
double Editor::presetValue(size_t preset, Id id) {
  return preset < presets::kCount ? presets::valueOf(presets::at(preset), id) : controls::describe(id).defaultValue;
}

// Only controls that shape the sound are compared. The tolerance is relative: a wanted value of
// 100 allows 1e-3, while values near zero allow 1e-5. A NaN value never matches.
bool Editor::atPreset(size_t preset) const {
  for (uint32_t i = 0; i < controls::kCount; ++i) {
    const auto id = static_cast<Id>(i);
    if (!presets::shapesTheSound(id)) continue;
    const double wanted = presetValue(preset, id);
    // Hosts keep values as floats: equal to a float's precision.
    if (!(std::fabs(values[id] - wanted) <= 1e-5 * std::max(1.0, std::fabs(wanted)))) return false;
  }
  return true;
}

std::string Editor::presetLabel() const {
  // The first preset that matches wins, and the defaults (index kCount) come last as "Default".
  // With no match, the last chosen preset is shown with " *", else "Presets".
  for (size_t preset = 0; preset <= presets::kCount; ++preset)
    if (atPreset(preset)) return preset < presets::kCount ? presets::at(preset).name : "Default";
  if (chosenPreset >= 0 && static_cast<size_t>(chosenPreset) < presets::kCount)
    return std::string(presets::at(static_cast<size_t>(chosenPreset)).name) + " *";
  return "Presets";
}

// --- Drawing

void Editor::draw(cairo_t* cr, double width, double height) {
  // The editor keeps its proportions and is centred. A window twice as wide as high at kHeight
  // gives scale 1, with the spare width split equally on both sides. Scale is at least 0.1. Scale
  // and offsets are kept for mapping input.
  scale = std::max(0.1, std::min(width / kWidth, height / kHeight));
  offsetX = (width - kWidth * scale) / 2.0;
  offsetY = (height - kHeight * scale) / 2.0;
  cairo_save(cr);
  use(cr, kBackground);
  cairo_paint(cr);
  cairo_translate(cr, offsetX, offsetY);
  cairo_scale(cr, scale, scale);
  drawHeader(cr);
  drawCurve(cr);
  drawMeters(cr);
  drawHistory(cr, nowSeconds);
  for (const Widget& w : widgets) {
    if (w.kind == Kind::kKnob) drawKnob(cr, w);
    if (w.kind == Kind::kMenu) drawMenuButton(cr, w);
    if (w.kind == Kind::kSwitch) drawSwitch(cr, w);
  }
  // The open menu comes last so its shade and items cover everything else.
  if (menuOpen) drawOpenMenu(cr);
  cairo_restore(cr);
  dirty = false;
}

void Editor::drawHeader(cairo_t* cr) const {
  text(cr, "SORVEX", kMargin, 24.0, 17.0, kText, Align::kLeft, true);
  text(cr, "dynamics", kMargin + 82.0, 24.0, 12.0, kDim);
  fill(cr, presetBox, kPanel);
  text(cr, presetLabel() + " \u25BE", presetBox.centreX(), presetBox.top + 15.5, 12.0, kText, Align::kCentre);
  const double latency = values[controls::kLatency];
  if (latency > 0.0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "latency %.0f frames (%.1f ms)", latency, values[controls::kLookahead]);
    text(cr, buffer, kWidth - kMargin - 100.0, 23.0, 11.0, kDim, Align::kRight);
  }
}

void Editor::drawCurve(cairo_t* cr) const {
  display::Scene scene = display::sceneOf(Dynamics::curveOf(values.data()));
  // The point is shown only for a real input level and only while processing is on. Its output
  // comes from the scene's curve, so the point sits on the line.
  if (pointInputDb > -89.9 && values[controls::kEnabled] > 0.5) {
    scene.pointInputDb = pointInputDb;
    scene.pointOutputDb = scene.outputDb(pointInputDb);
  }
  scene.reductionDb = now.reductionDb;
  scene.reductionHoldDb = reductionHoldDb;
  cairo_save(cr);
  cairo_translate(cr, curveBox.left, curveBox.top);
  // The picture's curve with its own bar beside it; the bar is drawn again
  // larger by the meters, so only the curve's square is shown.
  cairo_rectangle(cr, 0, 0, curveBox.width, curveBox.height);
  cairo_clip(cr);
  // The picture is asked for 28 extra pixels of width so that its own layout keeps the curve
  // square the full size of curveBox.
  display::draw(cr, curveBox.width + 28.0, curveBox.height, scene);
  cairo_restore(cr);
  // The axes' figures, every 12 dB (the picture's grid), input along the
  // bottom and output up the left.
  const double span = display::kHighestDb - display::kLowestDb;
  for (double db = -48.0; db <= 0.0; db += 12.0) {
    // -48 dB lies (-48 + 60) / 66 ≈ 0.18 of the way along each axis.
    const double along = (db - display::kLowestDb) / span;
    text(cr, decibels(db, "%.0f"), curveBox.left + along * curveBox.width + 2.0, curveBox.top + curveBox.height - 4.0,
         9.0, kDim);
    text(cr, decibels(db, "%.0f"), curveBox.left + 3.0, curveBox.top + (1.0 - along) * curveBox.height - 3.0, 9.0,
         kDim);
  }
  text(cr, "in dB \u2192", curveBox.left + curveBox.width - 4.0, curveBox.top + curveBox.height - 16.0, 9.0, kDim,
       Align::kRight);
  text(cr, "out dB", curveBox.left + 3.0, curveBox.top + 11.0, 9.0, kDim);
}

void Editor::drawMeters(cairo_t* cr) const {
  fill(cr, metersBox, kPanel);
  const double barTop = metersBox.top + 22.0, barHeight = metersBox.height - 44.0, barWidth = 22.0;
  struct Meter {
    const char* name;
    double value, held;
    Colour colour;
    bool reduction;
  };
  const Meter meters[] = {{"IN", now.inputDb, inputHoldDb, kInput, false},
                          {"OUT", now.outputDb, outputHoldDb, kOutput, false},
                          {"GR", now.reductionDb, reductionHoldDb, kReduction, true}};
  for (int m = 0; m < 3; ++m) {
    const Meter& meter = meters[m];
    // The three bars are 38 apart, starting 30 in from the panel's left.
    const double left = metersBox.left + 30.0 + 38.0 * m;
    text(cr, meter.name, left + barWidth / 2, metersBox.top + 15.0, 10.0, kDim, Align::kCentre);
    fill(cr, {left, barTop, barWidth, barHeight}, kBackground);
    if (meter.reduction) {
      const double f = reductionFraction(meter.value), h = reductionFraction(meter.held);
      // The reduction bar hangs from the top; the level bars rise from the bottom.
      fill(cr, {left, barTop, barWidth, f * barHeight}, meter.colour);
      if (h > 0.0) fill(cr, {left, barTop + h * barHeight - 1.5, barWidth, 1.5}, kHold);
      // Reduction is written as a positive figure: -6.3 dB shows "6.3".
      text(cr, decibels(0.0 - std::min(meter.value, 0.0)), left + barWidth / 2, barTop + barHeight + 15.0, 10.0, kText,
           Align::kCentre);
    } else {
      const double f = levelFraction(meter.value), h = levelFraction(meter.held);
      fill(cr, {left, barTop + (1.0 - f) * barHeight, barWidth, f * barHeight}, meter.colour);
      // A level hold above 0 dBFS is marked in the reduction colour instead of the hold colour.
      if (h > 0.0) fill(cr, {left, barTop + (1.0 - h) * barHeight, barWidth, 1.5}, meter.held > 0.0 ? kReduction : kHold);
      text(cr, decibels(meter.value, "%.0f"), left + barWidth / 2, barTop + barHeight + 15.0, 10.0, kText,
           Align::kCentre);
    }
  }
  // The scales: levels on the left, reduction beside its bar.
  for (double db : {6.0, 0.0, -12.0, -24.0, -36.0, -48.0, -60.0}) {
    const double y = barTop + (1.0 - levelFraction(db)) * barHeight;
    text(cr, decibels(db, "%.0f"), metersBox.left + 26.0, y + 3.5, 9.0, kDim, Align::kRight);
    use(cr, kGrid);
    cairo_rectangle(cr, metersBox.left + 28.0, y, 62.0, 0.8);
    cairo_fill(cr);
  }
  for (double db : {0.0, 6.0, 12.0, 18.0, 24.0, 30.0}) {
    // The reduction scale's figures are positive, so each is negated to find its place on the bar.
    const double y = barTop + reductionFraction(-db) * barHeight;
    text(cr, decibels(db, "%.0f"), metersBox.left + 134.0, y + 3.5, 9.0, kDim, Align::kRight);
  }
}

void Editor::drawHistory(cairo_t* cr, double nowAt) const {
  fill(cr, historyBox, kPanel);
  const Box& b = historyBox;
  // Now maps to the right edge and kHistorySeconds ago to the left edge.
  auto xOf = [&](double seconds) { return b.left + b.width * (1.0 - (nowAt - seconds) / kHistorySeconds); };
  auto levelY = [&](double db) { return b.top + (1.0 - levelFraction(db)) * b.height; };
  auto reductionY = [&](double db) { return b.top + reductionFraction(db) * b.height; };
  for (double db : {0.0, -12.0, -24.0, -36.0, -48.0}) {
    use(cr, kGrid);
    cairo_rectangle(cr, b.left, levelY(db), b.width, 0.8);
    cairo_fill(cr);
    text(cr, decibels(db, "%.0f"), b.left + 3.0, levelY(db) - 2.0, 9.0, kDim);
  }
  for (int s = 1; s < static_cast<int>(kHistorySeconds); ++s) {
    use(cr, kGrid, 0.5);
    cairo_rectangle(cr, b.left + b.width * s / kHistorySeconds, b.top, 0.8, b.height);
    cairo_fill(cr);
  }
  text(cr, "in", b.left + b.width - 52.0, b.top + 14.0, 10.0, kInput);
  text(cr, "out", b.left + b.width - 38.0, b.top + 14.0, 10.0, kOutput);
  text(cr, "GR", b.left + b.width - 18.0, b.top + 14.0, 10.0, kReduction);
  // A trace needs at least two readings.
  if (history.size() < 2) return;
  cairo_save(cr);
  cairo_rectangle(cr, b.left, b.top, b.width, b.height);
  cairo_clip(cr);
  cairo_set_line_width(cr, 1.3);
  auto trace = [&](Colour colour, auto yOf, auto valueOf, bool area) {
    bool first = true;
    // The ring is walked oldest-first from historyStart, skipping readings older than the window.
    for (size_t k = 0; k < history.size(); ++k) {
      const Sample& s = history[(historyStart + k) % history.size()];
      if (nowAt - s.seconds > kHistorySeconds) continue;
      const double x = xOf(s.seconds), y = yOf(valueOf(s.reading));
      if (first) {
        // The reduction area starts and ends on the top edge, so the filled shape hangs from the
        // top down to the reduction.
        if (area) cairo_move_to(cr, x, b.top);
        area ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
        first = false;
      } else {
        cairo_line_to(cr, x, y);
      }
    }
    if (first) return;
    if (area) {
      cairo_line_to(cr, xOf(nowAt), b.top);
      cairo_close_path(cr);
      use(cr, colour, 0.45);
      cairo_fill(cr);
    } else {
      use(cr, colour);
      cairo_stroke(cr);
    }
  };
  // Reduction is drawn first so the level lines lie over its area.
  trace(kReduction, reductionY, [](const Reading& r) { return r.reductionDb; }, true);
  trace(kInput, levelY, [](const Reading& r) { return r.inputDb; }, false);
  trace(kOutput, levelY, [](const Reading& r) { return r.outputDb; }, false);
  cairo_restore(cr);
}

void Editor::drawKnob(cairo_t* cr, const Widget& w) const {
  const double cx = w.box.centreX(), cy = w.box.top + 44.0, radius = 20.0;
  // The arc covers 270°, starting at 135° in cairo's downward-y angles, at the lower left. A
  // position of 0.5 gives 0.75π + 0.75π = 1.5π, straight up.
  constexpr double kStart = 0.75 * M_PI, kSweep = 1.5 * M_PI;
  const double position = std::clamp(controls::toNormalized(w.id, values[w.id]), 0.0, 1.0);
  text(cr, w.label, cx, w.box.top + 12.0, 10.5, kText, Align::kCentre);
  cairo_set_line_width(cr, 4.0);
  use(cr, kGrid);
  cairo_new_path(cr);  // the label's text leaves a current point the arc would join
  cairo_arc(cr, cx, cy, radius, kStart, kStart + kSweep);
  cairo_stroke(cr);
  use(cr, w.id == controls::kEnabled ? kDim : kAccent);
  cairo_arc(cr, cx, cy, radius, kStart, kStart + kSweep * position);
  cairo_stroke(cr);
  // Scale marks at the ends and the middle.
  use(cr, kDim);
  cairo_set_line_width(cr, 1.0);
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    const double a = kStart + kSweep * t;
    cairo_move_to(cr, cx + std::cos(a) * (radius + 4.0), cy + std::sin(a) * (radius + 4.0));
    cairo_line_to(cr, cx + std::cos(a) * (radius + 7.0), cy + std::sin(a) * (radius + 7.0));
    cairo_stroke(cr);
  }
  use(cr, kText);
  cairo_set_line_width(cr, 2.0);
  const double a = kStart + kSweep * position;
  cairo_move_to(cr, cx + std::cos(a) * 6.0, cy + std::sin(a) * 6.0);
  cairo_line_to(cr, cx + std::cos(a) * (radius - 3.0), cy + std::sin(a) * (radius - 3.0));
  cairo_stroke(cr);
  // The widget's index comes from its address, so `w` must be an element of widgets.
  const auto index = static_cast<int>(&w - widgets.data());
  if (index == focus) {  // the keys' knob
    use(cr, kAccent, 0.5);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, w.box.left + 0.5, w.box.top + 0.5, w.box.width - 1.0, w.box.height - 1.0);
    cairo_stroke(cr);
  }
  // While a value is being typed, the typed text replaces the value.
  if (index == editing) {  // a value being typed, with its caret
    fill(cr, {w.box.left + 2.0, w.box.top + 74.0, w.box.width - 4.0, 17.0}, kPanel);
    text(cr, typed + "|", cx, w.box.top + 86.0, 10.5, kAccent, Align::kCentre);
    return;
  }
  const bool active = index == dragging;
  text(cr, formatted(w.id, values[w.id]), cx, w.box.top + 86.0, 10.5, active ? kAccent : kText, Align::kCentre);
}

void Editor::drawMenuButton(cairo_t* cr, const Widget& w) const {
  fill(cr, w.box, kPanel);
  std::string shown = w.label;
  shown += ": ";
  shown += formatted(w.id, values[w.id]);
  text(cr, shown + " \u25BE", w.box.left + 7.0, w.box.top + 15.5, 11.0, kText);
}

void Editor::drawSwitch(cairo_t* cr, const Widget& w) const {
  // Values below 0.5 mean processing is off.
  const bool bypassed = values[w.id] < 0.5;
  fill(cr, w.box, bypassed ? kOff : kPanel);
  text(cr, bypassed ? "BYPASSED" : "Bypass", w.box.centreX(), w.box.top + 15.5, 11.0, bypassed ? kText : kDim,
       Align::kCentre, bypassed);
}

void Editor::drawOpenMenu(cairo_t* cr) const {
  use(cr, {0.0, 0.0, 0.0}, 0.35);
  cairo_rectangle(cr, 0, 0, kWidth, kHeight);
  cairo_fill(cr);
  fill(cr, {menu.box.left - 1, menu.box.top - 1, menu.box.width + 2, menu.box.height + 2}, kGrid);
  fill(cr, menu.box, kPanel);
  // The preset menu has no current value, and NaN equals nothing, so no item is shaded there.
  const double current = menu.widget >= 0 ? values[widgets[static_cast<size_t>(menu.widget)].id] : NAN;
  for (size_t i = 0; i < menu.items.size(); ++i) {
    const Box item = menuItemBox(i);
    if (menu.values[i] == current) fill(cr, item, {0.20, 0.30, 0.42});
    if (i == menu.highlighted) {  // where the keys are: a frame
      use(cr, kText, 0.6);
      cairo_rectangle(cr, item.left + 0.5, item.top + 0.5, item.width - 1.0, item.height - 1.0);
      cairo_set_line_width(cr, 1.0);
      cairo_stroke(cr);
    }
    text(cr, menu.items[i], item.left + 8.0, item.top + 14.5, 11.0, kText);
  }
}

}  // namespace editor

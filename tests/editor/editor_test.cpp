// The editor's own logic, without a window: what the presets button says.
#include "editor/editor.h"

#include <gtest/gtest.h>

#include "engine/controls/controls.h"
#include "engine/controls/presets.h"

namespace {

struct NoGestures : editor::Gestures {
  void begin(controls::Id) override {}
  void set(controls::Id, double) override {}
  void end(controls::Id) override {}
};

void pressCentre(editor::Editor& editor, const editor::Editor::Box& box) {
  editor.press(box.centreX(), box.centreY(), false, 0.0);
}

// The button names the preset the controls are at (the host's values, as
// floats), marks a change from the one chosen, and Reset brings the
// defaults back.
TEST(EditorPresets, TheButtonNamesThePresetMarksAChangeAndResets) {
  NoGestures none;
  editor::Editor editor(none);
  for (uint32_t i = 0; i < controls::kCount; ++i)
    editor.setValue(static_cast<controls::Id>(i), controls::describe(static_cast<controls::Id>(i)).defaultValue);
  EXPECT_EQ(editor.presetLabel(), "Default");
  // A host loads "Limiter": the editor hears its values.
  presets::apply(presets::at(2), [&](controls::Id id, double value) { editor.setValue(id, static_cast<float>(value)); });
  EXPECT_EQ(editor.presetLabel(), "Limiter");
  // "Drum bus" from the menu, then a control moved.
  pressCentre(editor, editor.presetButton());
  pressCentre(editor, editor.menuItemBox(1));
  EXPECT_EQ(editor.presetLabel(), "Drum bus");
  editor.setValue(controls::kThreshold, -5.0);
  EXPECT_EQ(editor.presetLabel(), "Drum bus *");
  // Reset to defaults: the menu's last item.
  pressCentre(editor, editor.presetButton());
  pressCentre(editor, editor.menuItemBox(presets::kCount));
  EXPECT_EQ(editor.presetLabel(), "Default");
}

}  // namespace

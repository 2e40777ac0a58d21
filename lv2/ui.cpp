// The LV2 edition's editor: an X11 UI in its own binary, speaking to the
// plug-in only through its ports, as the format asks. Controls go out through
// the host's write function (touched, where the host offers touch, so that it
// records the gesture); the host's port events bring the controls back and
// the meters in, which the idle call hands to the editor.
#include <lv2/ui/ui.h>

#include <cstring>
#include <memory>

#include "editor/editor.h"
#include "editor/x11_view.h"
#include "lv2/sorvex_lv2.h"

namespace {

constexpr const char* kUiUri = "urn:sorvex:dynamics#ui";

// Turns the editor's gestures into port writes for the host, and the host's port events into
// editor values and meter readings.
class Ui final : public editor::Gestures {
 public:
  // Members initialize in declaration order, so write, controller and touch are set before the
  // editor, which receives this object, and the view, which receives the editor.
  Ui(LV2UI_Write_Function write, LV2UI_Controller controller, uintptr_t parent, const LV2UI_Resize* resize,
     const LV2UI_Touch* touch)
      : write(write), controller(controller), touch(touch), editor(*this),
        view(editor, parent, editor::Editor::kWidth, editor::Editor::kHeight) {
    // The editor has a fixed size, so the host is asked once, when it offers resize, to fit its
    // window to it.
    if (resize) resize->ui_resize(resize->handle, editor::Editor::kWidth, editor::Editor::kHeight);
    view.followParent();
  }
  bool ok() const { return view.ok(); }
  uintptr_t widget() const { return view.id(); }

  void portEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    // Only plain float writes (format 0) to control ports are taken; any other event is dropped.
    if (format != 0 || size != sizeof(float) || port < lv2::kFirstControl || port >= lv2::kPortCount) return;
    float value;
    std::memcpy(&value, buffer, sizeof value);
    const auto id = static_cast<controls::Id>(port - lv2::kFirstControl);
    switch (id) {
      // The plug-in publishes the reduction negated, so it is negated back here.
      case controls::kGainReduction: reading.reductionDb = -value; break;
      case controls::kInputLevel: reading.inputDb = value; break;
      case controls::kOutputLevel: reading.outputDb = value; break;
      // Ordinary controls update the editor directly and return before the meters are marked
      // moved.
      default: editor.setValue(id, value); return;
    }
    metersMoved = true;
  }

  // Meter events since the last idle are merged into one reading, handed to the editor once,
  // stamped with the editor's clock.
  int idle() {
    if (metersMoved) {
      editor.addReading(reading, editor::Editor::clock());
      metersMoved = false;
    }
    view.idle();
    // A nonzero return tells the host the UI has closed.
    return view.ok() ? 0 : 1;  // closed: its parent or its connection is gone
  }

  int resized(int width, int height) {
    view.resize(width, height);
    return 0;
  }

  // Gestures.
  void begin(controls::Id id) override {
    if (touch) touch->touch(touch->handle, port(id), true);
  }
  void set(controls::Id id, double value) override {
    const auto f = static_cast<float>(value);
    write(controller, port(id), sizeof f, 0, &f);
  }
  void end(controls::Id id) override {
    if (touch) touch->touch(touch->handle, port(id), false);
  }

 private:
  // Control ports follow the plug-in's layout: the first control port plus the control's id.
  static uint32_t port(controls::Id id) { return lv2::kFirstControl + id; }

  LV2UI_Write_Function write;
  LV2UI_Controller controller;
  const LV2UI_Touch* touch;
  editor::Editor editor;
  editor::X11View view;
  editor::Reading reading;
  bool metersMoved = false;
};

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
  // Refuses to run for any other plug-in, or without a write function to send controls through.
  if (!pluginUri || std::strcmp(pluginUri, lv2::kUri) != 0 || !write) return nullptr;
  uintptr_t parent = 0;
  const LV2UI_Resize* resize = nullptr;
  const LV2UI_Touch* touch = nullptr;
  for (const LV2_Feature* const* f = features; f && *f; ++f) {
    if (!(*f)->URI) continue;
    // The parent feature carries the host window's id in its data pointer.
    if (std::strcmp((*f)->URI, LV2_UI__parent) == 0) parent = reinterpret_cast<uintptr_t>((*f)->data);
    if (std::strcmp((*f)->URI, LV2_UI__resize) == 0) resize = static_cast<const LV2UI_Resize*>((*f)->data);
    if (std::strcmp((*f)->URI, LV2_UI__touch) == 0) touch = static_cast<const LV2UI_Touch*>((*f)->data);
  }
  auto ui = std::make_unique<Ui>(write, controller, parent, resize, touch);
  // If the view could not open, the unique_ptr deletes the Ui and the host gets null.
  if (!ui->ok()) return nullptr;
  if (widget) *widget = reinterpret_cast<LV2UI_Widget>(ui->widget());
  // The host now owns the Ui and frees it through cleanup.
  return ui.release();
}

void cleanup(LV2UI_Handle handle) { delete static_cast<Ui*>(handle); }

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  if (handle && buffer) static_cast<Ui*>(handle)->portEvent(port, size, format, buffer);
}

// A null handle reports the UI as closed.
int idle(LV2UI_Handle handle) { return handle ? static_cast<Ui*>(handle)->idle() : 1; }

int uiResize(LV2UI_Feature_Handle handle, int width, int height) {
  return handle ? static_cast<Ui*>(handle)->resized(width, height) : 1;
}

const void* extensionData(const char* uri) {
  static const LV2UI_Idle_Interface idleInterface{idle};
  // The handle field stays null: uiResize treats the handle it is called with as the Ui itself.
  static const LV2UI_Resize resizeInterface{nullptr, uiResize};
  if (uri && std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idleInterface;
  if (uri && std::strcmp(uri, LV2_UI__resize) == 0) return &resizeInterface;
  return nullptr;
}

const LV2UI_Descriptor kDescriptor{kUiUri, instantiate, cleanup, portEvent, extensionData};

}  // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}

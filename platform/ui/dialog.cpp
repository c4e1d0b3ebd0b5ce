// Dialogs from templates: the dialog and its controls live here, the desktop shows them, and
// presses and typed texts come back from the desktop's reader thread.
#include <innkeep/codepage.h>
#include <innkeep/dialog.h>
#include <innkeep/dialog_template.h>
#include <innkeep/entry_guard.h>
#include <innkeep/message_box.h>
#include <innkeep/win32_error.h>

#include <cstdio>
#include <vector>

#include "desktop_connection.h"
#include "json_object_text.h"
#include "modal_loop.h"
#include "thread_queue.h"

namespace innkeep::ui {
namespace {

using nlohmann::json;

class DialogWindow;

class ControlWindow : public Window {
 public:
  std::string kind;  // button, edit, static or other, as the desktop draws it
  DWORD exstyle = 0;
  SHORT x = 0, y = 0, cx = 0, cy = 0;

  void text_changed() override;
  void visibility_changed() override;
  std::shared_ptr<DialogWindow> dialog() const;
};

class DialogWindow : public DesktopWindow {
 public:
  DLGPROC procedure = nullptr;
  dialog_template layout;
  std::vector<std::shared_ptr<ControlWindow>> controls;  // template order: creation and tab order
  std::shared_ptr<DesktopConnection> desktop;
  bool shown_on_desktop = false;
  bool ended = false;
  INT_PTR end_result = 0;

  LRESULT receive(UINT message, WPARAM wparam, LPARAM lparam) override {
    return static_cast<LRESULT>(procedure(handle, message, wparam, lparam));
  }

  void desktop_event(const json& message) override {
    const std::string op = message.value("op", "");
    if (op == "text") {
      // What a person typed: cached here, so reading it needs no round trip.
      if (auto control = control_by_id(message.at("control").get<int>())) control->set_text(message.at("text"));
    } else if (op == "command") {
      int control_id = message.at("control").get<int>();
      auto control = control_by_id(control_id);
      LPARAM source = control ? reinterpret_cast<LPARAM>(control->handle) : 0;
      post_input(handle, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control_id), message.value("code", 0)), source);
    }
  }

  void desktop_lost() override { shown_on_desktop = false; }

  std::shared_ptr<ControlWindow> control_by_id(int control_id) const {
    for (auto& control : controls) {
      if (control->id == control_id) return control;
    }
    return nullptr;
  }

  void tell(JsonObjectText message) {
    if (!shown_on_desktop) return;
    desktop->send(message.number("window", wire_handle(handle)).done());
  }

  void text_changed() override { tell(JsonObjectText().text("op", "text").text("text", text())); }
  void visibility_changed() override { tell(JsonObjectText().text("op", "show").flag("visible", visible())); }

  void destroy() override {
    receive(WM_DESTROY, 0, 0);
    vanish();
  }

  void vanish() override {
    // Checked first: a dialog never shown goes without making a message, so without memory.
    if (shown_on_desktop) tell(JsonObjectText().text("op", "destroy"));
    if (desktop) desktop->detach(handle);
    shown_on_desktop = false;
    for (auto& control : controls) remove_window(control->handle);
    remove_window(handle);
  }

  // The id Enter presses: the default push button's, else IDOK.
  int default_id() const {
    for (auto& control : controls) {
      if (control->kind == "button" && (control->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return control->id;
    }
    return IDOK;
  }

  std::string describe() const {
    std::vector<std::string> items;
    items.reserve(controls.size());
    for (auto& control : controls) {
      items.push_back(JsonObjectText()
                          .number("id", control->id)
                          .text("kind", control->kind)
                          .text("text", control->text())
                          .number("x", control->x)
                          .number("y", control->y)
                          .number("cx", control->cx)
                          .number("cy", control->cy)
                          .number("style", control->style)
                          .number("exstyle", control->exstyle)
                          .done());
    }
    std::string font = JsonObjectText()
                           .text("name", to_utf8(layout.typeface))
                           .number("size", layout.has_font ? layout.point_size : 8)
                           .done();
    return JsonObjectText()
        .text("op", "create")
        .number("window", wire_handle(handle))
        .text("kind", "dialog")
        .text("caption", text())
        .text("text", "")
        .flag("visible", visible())
        .number("style", style)
        .number("x", layout.x)
        .number("y", layout.y)
        .number("cx", layout.cx)
        .number("cy", layout.cy)
        .json("font", font)
        .json("controls", json_array(items))
        .done();
  }
};

std::shared_ptr<DialogWindow> ControlWindow::dialog() const {
  return std::dynamic_pointer_cast<DialogWindow>(find_window(parent));
}

void ControlWindow::text_changed() {
  if (auto owner = dialog())
    owner->tell(JsonObjectText().text("op", "text").number("control", id).text("text", text()));
}

void ControlWindow::visibility_changed() {
  if (auto owner = dialog())
    owner->tell(JsonObjectText().text("op", "show").number("control", id).flag("visible", visible()));
}

// How the desktop draws a control of the template's class.
std::string control_kind(const dialog_item& item) {
  std::u16string name = item.class_name();
  if (name == u"Button") {
    DWORD type = item.style & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON ? "button" : "other";
  }
  if (name == u"Edit") return "edit";
  if (name == u"Static") return "static";
  return "other";
}

// The template's controls, each in the window table once it is in the dialog's list, so that
// vanish() finds every one added.
void add_controls(DialogWindow& dialog) {
  dialog.controls.reserve(dialog.layout.items.size());
  for (const dialog_item& item : dialog.layout.items) {
    auto control = std::make_shared<ControlWindow>();
    control->thread = dialog.thread;
    control->parent = dialog.handle;
    // A DLGTEMPLATE id is 16 bits: 0xFFFF is the -1 of labels nobody addresses.
    control->id = dialog.layout.extended ? static_cast<int>(item.id) : static_cast<SHORT>(item.id);
    control->style = item.style;
    control->exstyle = item.exstyle;
    control->kind = control_kind(item);
    control->x = item.x;
    control->y = item.y;
    control->cx = item.cx;
    control->cy = item.cy;
    control->set_text(item.text.is_ordinal ? std::string() : to_utf8(item.text.text));
    control->set_visible((item.style & WS_VISIBLE) != 0);
    dialog.controls.push_back(control);
    add_window(control);
  }
}

// A dialog and its controls in the window table; a failure part way takes out what it added.
std::shared_ptr<DialogWindow> build(const dialog_template& layout, HWND parent, DLGPROC procedure) {
  auto dialog = std::make_shared<DialogWindow>();
  dialog->thread = current_thread();
  dialog->parent = parent;
  dialog->style = layout.style;
  dialog->procedure = procedure;
  dialog->layout = layout;
  dialog->set_text(to_utf8(layout.caption));
  add_window(dialog);
  try {
    add_controls(*dialog);
  } catch (...) {
    dialog->vanish();
    throw;
  }
  return dialog;
}

std::optional<dialog_template> load_template(HINSTANCE instance, LPCSTR name) {
  HRSRC found = FindResourceA(instance, name, RT_DIALOG);
  if (found == nullptr) return std::nullopt;  // FindResourceA has set the last error
  // LoadResource and SizeofResource set the last error when they fail; a size of 0 without one
  // is an empty template.
  HGLOBAL loaded = LoadResource(instance, found);
  if (loaded == nullptr) return std::nullopt;
  SetLastError(ERROR_SUCCESS);
  DWORD size = SizeofResource(instance, found);
  if (size == 0) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return std::nullopt;
  }
  const void* data = LockResource(loaded);
  try {
    return decode_dialog_template(data, size);
  } catch (const dialog_template_error& error) {
    std::fprintf(stderr, "innkeep: cannot make a dialog: %s\n", error.what());
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
  }
}

// Sends WM_INITDIALOG, then shows the dialog on its desktop; null when either ends it.
std::shared_ptr<DialogWindow> initialise_and_show(const std::shared_ptr<DialogWindow>& dialog, LPARAM init) {
  HWND handle = dialog->handle;
  HWND first_stop = nullptr;
  for (auto& control : dialog->controls) {
    if ((control->style & WS_TABSTOP) != 0 && (control->style & WS_DISABLED) == 0) {
      first_stop = control->handle;
      break;
    }
  }
  dialog->receive(WM_INITDIALOG, reinterpret_cast<WPARAM>(first_stop), init);
  // The procedure may have destroyed the dialog while it initialised it.
  if (!find_window(handle)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Texts set during WM_INITDIALOG travel with the window: it is shown with them.
  dialog->set_visible((dialog->layout.style & WS_VISIBLE) != 0);
  dialog->desktop->attach(dialog);
  dialog->shown_on_desktop = dialog->desktop->send(dialog->describe());
  if (!dialog->shown_on_desktop) {
    dialog->destroy();
    SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
  return dialog;
}

std::shared_ptr<DialogWindow> create_dialog(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC procedure,
                                            LPARAM init) {
  if (procedure == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (parent != nullptr && !find_window(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto layout = load_template(instance, name);
  if (!layout) return nullptr;
  ensure_thread_queue();
  std::shared_ptr<DesktopConnection> desktop;
  try {
    desktop = DesktopConnection::get();
  } catch (const std::bad_alloc&) {
    throw;  // not the desktop's fault: the entry's guard reports it
  } catch (const std::exception& error) {
    std::fprintf(stderr, "innkeep: cannot show a dialog: %s\n", error.what());
    SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
  auto dialog = build(*layout, parent, procedure);
  dialog->desktop = desktop;
  try {
    return initialise_and_show(dialog, init);
  } catch (...) {
    // Not yet shown, so it goes without a word to the desktop, which allocates nothing.
    if (find_window(dialog->handle)) dialog->vanish();
    throw;
  }
}

std::shared_ptr<DialogWindow> find_dialog(HWND handle) {
  auto dialog = std::dynamic_pointer_cast<DialogWindow>(find_window(handle));
  if (!dialog) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return dialog;
}

std::shared_ptr<ControlWindow> find_control(HWND dialog_handle, int id) {
  auto dialog = find_dialog(dialog_handle);
  if (!dialog) return nullptr;
  auto control = dialog->control_by_id(id);
  if (!control) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return control;
}

}  // namespace
}  // namespace innkeep::ui

using innkeep::guarded_value;
using namespace innkeep::ui;

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR template_name, HWND parent, DLGPROC procedure, LPARAM init) {
  return guarded_value<HWND>(nullptr, ERROR_INTERNAL_ERROR, [&]() -> HWND {
    auto dialog = create_dialog(instance, template_name, parent, procedure, init);
    return dialog ? dialog->handle : nullptr;
  });
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND parent, DLGPROC procedure, LPARAM init) {
  return guarded_value<INT_PTR>(-1, ERROR_INTERNAL_ERROR, [&]() -> INT_PTR {
    auto dialog = create_dialog(instance, template_name, parent, procedure, init);
    if (!dialog) return -1;
    HWND handle = dialog->handle;
    if (!dialog->ended) ShowWindow(handle, SW_SHOW);
    run_modal_loop([&] { return dialog->ended || !find_window(handle); });
    if (find_window(handle)) dialog->destroy();
    return dialog->ended ? dialog->end_result : -1;
  });
}

BOOL EndDialog(HWND handle, INT_PTR result) {
  return guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&] {
    auto dialog = find_dialog(handle);
    if (!dialog) return FALSE;
    dialog->ended = true;
    dialog->end_result = result;
    ShowWindow(handle, SW_HIDE);
    return TRUE;
  });
}

HWND GetDlgItem(HWND dialog, int id) {
  return guarded_value<HWND>(nullptr, ERROR_INTERNAL_ERROR, [&]() -> HWND {
    auto control = find_control(dialog, id);
    return control ? control->handle : nullptr;
  });
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  return guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&] {
    auto control = find_control(dialog, id);
    return control ? SetWindowTextA(control->handle, text) : FALSE;
  });
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int capacity) {
  if (buffer != nullptr && capacity > 0) buffer[0] = '\0';  // what a failure leaves
  return guarded_value<UINT>(0, ERROR_INTERNAL_ERROR, [&]() -> UINT {
    auto control = find_control(dialog, id);
    return control ? static_cast<UINT>(control->copy_text(buffer, capacity)) : 0;
  });
}

// A key that cannot become its command fails the call, and the caller handles the key itself.
BOOL IsDialogMessageA(HWND handle, LPMSG message) {
  return guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&] {
    auto dialog = std::dynamic_pointer_cast<DialogWindow>(find_window(handle));
    if (!dialog || message == nullptr) return FALSE;
    bool ours = message->hwnd == handle;
    for (auto& control : dialog->controls) ours = ours || message->hwnd == control->handle;
    if (!ours) return FALSE;
    if (message->message == WM_KEYDOWN && (message->wParam == VK_RETURN || message->wParam == VK_ESCAPE)) {
      int id = message->wParam == VK_RETURN ? dialog->default_id() : IDCANCEL;
      auto control = dialog->control_by_id(id);
      return PostMessageA(handle, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                          control ? reinterpret_cast<LPARAM>(control->handle) : 0);
    }
    if (message->message != WM_CHAR && message->message != WM_KEYUP) DispatchMessageA(message);
    return TRUE;
  });
}

// A loaded window and its units: the runtime's record of what is open on the screen.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/painter.h"
#include "platform/window.h"
#include "runtime/form_data.h"
#include "runtime/handlers.h"

namespace runtime {

// Declared ahead because UnitObject keeps a reference to its window, while the full class below
// needs UnitObject for its list of units.
class WindowObject;

class UnitObject : public platform::ChildListener {
 public:
  UnitObject(WindowObject& window, const UnitTemplate& tpl);
  const UnitTemplate& tpl() const { return tpl_; }
  platform::Handle handle() const { return handle_; }
  void create();
  bool visible() const { return visible_; }
  void set_visible(bool visible);
  void paint(platform::Painter& painter, platform::Size client) override;
  platform::Disposition mouse(const platform::MouseEvent& event) override;
  void hover_changed(bool inside) override;

 private:
  void paint_label(platform::Painter& painter, platform::Rect client);
  void paint_picture(platform::Painter& painter, platform::Rect client);
  void paint_button(platform::Painter& painter, platform::Rect client);
  void paint_caption(platform::Painter& painter, platform::Rect client, platform::Colour colour);

  WindowObject& window_;
  // Held by reference, so the template must outlive the unit; the same goes for the window's own
  // template below.
  const UnitTemplate& tpl_;
  // No native handle exists until create() runs: construction and creation are separate steps.
  platform::Handle handle_ = platform::kNoHandle;
  // Has no default value here, unlike the flags below, so the constructor has to set it.
  bool visible_;

 public:
  int tag = 0;
  bool disabled = false;

 private:
  bool hover_ = false;
  bool pressed_ = false;
  // Shared ownership: the image lives for as long as some holder still keeps it.
  std::shared_ptr<platform::Image> picture_;
};

// shared_from_this() works only once a shared_ptr owns the window, so it must not be called from
// the constructor.
class WindowObject : public platform::WindowListener,
                     public std::enable_shared_from_this<WindowObject> {
 public:
  WindowObject(const WindowTemplate& tpl, platform::Handle owner);
  ~WindowObject() override;
  void create();

  const WindowTemplate& tpl() const { return tpl_; }
  platform::Handle handle() const { return handle_; }
  // The handle is compared with kNoHandle first, so the platform is asked only about a handle that
  // was once assigned.
  bool alive() const { return handle_ != platform::kNoHandle && platform::is_window(handle_); }
  UnitObject* unit(ObjectId id);
  // The list itself is read-only, but the units reached through it can still be changed.
  const std::vector<std::unique_ptr<UnitObject>>& units() const { return units_; }

  // Raises one of the window's own events or one of a unit's; None when unbound.
  HandlerResult raise(int event, const EventArgs& args = {});
  HandlerResult raise_unit(const UnitTemplate& unit, int event, const EventArgs& args = {});

  // A close request: QueryClose decides, then the window is destroyed.
  void request_close();
  // Destroys the window without asking (the destroy command's queued close).
  void close_now();
  bool closing = false;
  int tag = 0;

  void close_requested() override;
  void moved() override;
  void resized() override;
  platform::Disposition key_press(platform::Key key, unsigned modifiers) override;
  platform::Disposition mouse(const platform::MouseEvent& event) override;
  void message(const platform::Message& message) override;
  void destroyed() override;

 private:
  // Takes the bindings map, event number to handler name, rather than a template, so that one
  // routine can serve both window and unit events.
  HandlerResult dispatch(const std::map<int, std::string>& bindings, int event,
                         const EventArgs& args);

  const WindowTemplate& tpl_;
  platform::Handle owner_;
  platform::Handle handle_ = platform::kNoHandle;
  // Owned through pointers, so a unit's address stays the same when the vector grows. Each unit
  // refers back to this window and is destroyed with it.
  std::vector<std::unique_ptr<UnitObject>> units_;
  bool destroyed_ = false;
};

}  // namespace runtime

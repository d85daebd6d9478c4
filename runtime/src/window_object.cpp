// Loaded windows and units: creation, drawing, and the routing of input to events.
//
// Sections: creation; window events; unit drawing; unit input.
#include "window_object.h"

#include <algorithm>

#include "caption_style.h"
#include "platform/browser.h"
#include "platform/event_loop.h"
#include "program_state.h"
#include "runtime/object_ids.h"

namespace runtime {

namespace {

// kSystemColour is a marker and not a colour, so it has to be replaced here before it reaches the
// painter.
platform::Colour resolve(ColourValue c) {
  return c == kSystemColour ? platform::system_button_face() : static_cast<platform::Colour>(c);
}

EventArgs args_of(const platform::MouseEvent& e) {
  // Positions travel as unsigned 16-bit values, as the system packs them.
  return {e.position.x & 0xFFFF, e.position.y & 0xFFFF, static_cast<int>(e.modifiers & 7)};
}

}  // namespace

// ---------------------------------------------------------------------------------- creation

WindowObject::WindowObject(const WindowTemplate& tpl, platform::Handle owner)
    : tpl_(tpl), owner_(owner) {}

WindowObject::~WindowObject() {
  // A window that went through close_now is already gone here; this covers an object dropped while
  // its system window still exists.
  if (alive()) platform::destroy_window(handle_);
}

void WindowObject::create() {
  platform::WindowSpec spec;
  spec.frame = tpl_.border_style == 0 ? platform::Frame::None : platform::Frame::Fixed;
  spec.title = tpl_.title;
  spec.outer = {tpl_.rect.left, tpl_.rect.top, tpl_.rect.width, tpl_.rect.height};
  if (tpl_.position == 1) {
    // Centred on the whole primary screen; integer division truncates toward zero.
    auto screen = platform::primary_screen_size();
    spec.outer.x = (screen.width - tpl_.rect.width) / 2;
    spec.outer.y = (screen.height - tpl_.rect.height) / 2;
  }
  spec.topmost = tpl_.top_most;
  // An owned window never has a task-bar button of its own.
  spec.skip_taskbar = !tpl_.show_in_taskbar || owner_ != platform::kNoHandle;
  spec.owner = owner_;
  spec.background = resolve(tpl_.back_colour);
  spec.icons = decode_icon_images(tpl_.icon.empty() ? state().application_icon : tpl_.icon);
  handle_ = platform::create_window(spec, *this);
  if (handle_ == platform::kNoHandle) return;

  for (const auto& u : tpl_.units) {
    if (u.type == UnitType::Menu) continue;
    units_.push_back(std::make_unique<UnitObject>(*this, u));
    units_.back()->create();
  }
  if (tpl_.shape == 2) {
    auto r = platform::window_rect(handle_);
    platform::set_round_region(handle_, std::min(r.width / 5, r.height / 5));
  }
  if (tpl_.disabled) platform::set_enabled(handle_, false);
}

// Null for an unknown id and also for a menu item, which callers have to look up in the template.
UnitObject* WindowObject::unit(ObjectId id) {
  for (auto& u : units_)
    if (u->tpl().id == id) return u.get();
  return nullptr;
}

// ----------------------------------------------------------------------------- window events

HandlerResult WindowObject::raise(int event, const EventArgs& args) {
  return dispatch(tpl_.bindings, event, args);
}

HandlerResult WindowObject::raise_unit(const UnitTemplate& unit, int event, const EventArgs& args) {
  return dispatch(unit.bindings, event, args);
}

// Goes from event number to handler name in the bindings, then from name to function in the
// program's table. An unbound event, an unknown name, a window in creation and an exiting program
// all give None, which callers treat as no objection.
HandlerResult WindowObject::dispatch(const std::map<int, std::string>& bindings, int event,
                                     const EventArgs& args) {
  auto it = bindings.find(event);
  if (it == bindings.end()) return HandlerResult::None;
  auto& s = state();
  if (s.creating > 0 || s.exiting) return HandlerResult::None;
  auto keep = shared_from_this();  // the handler may close this window
  auto handler = s.handlers.find(it->second);
  return handler == s.handlers.end() ? HandlerResult::None : handler->second(args);
}

// The close that can be refused, used for the close button and the Escape key. close_now is the
// part without a question, which the destroy command reaches through its posted message.
void WindowObject::request_close() {
  if (!alive()) return;
  if (raise(event::kQueryClose) == HandlerResult::False) return;
  close_now();
}

void WindowObject::close_now() {
  if (!alive() || destroyed_) return;
  // destroyed() leads to window_gone, which drops the table's reference; without this one the
  // object could be freed while its own method is still running.
  auto keep = shared_from_this();
  raise(event::kDestroying);
  // The handler just raised may itself have ended the window, so its state is asked again before
  // the handle is used.
  if (alive()) platform::destroy_window(handle_);
  // Skipped when destroying the system window has already led to the notification.
  if (!destroyed_) destroyed();
}

// May be reached more than once for the same window; the flag makes sure that window_gone runs a
// single time.
void WindowObject::destroyed() {
  if (destroyed_) return;
  destroyed_ = true;
  window_gone(tpl_.id);
}

void WindowObject::close_requested() { request_close(); }

void WindowObject::moved() { raise(event::kMoved); }

void WindowObject::resized() {
  // The region is computed from the size, so it is renewed before the handler runs and the handler
  // finds the window in its final shape.
  if (tpl_.shape == 2 && alive()) {
    auto r = platform::window_rect(handle_);
    platform::set_round_region(handle_, std::min(r.width / 5, r.height / 5));
  }
  raise(event::kResized);
}

// Only Escape without Ctrl, Shift or Alt closes. It goes through request_close, so a handler can
// refuse; the key is consumed even then.
platform::Disposition WindowObject::key_press(platform::Key key, unsigned modifiers) {
  if (tpl_.esc_closes && key == platform::Key::Escape &&
      (modifiers & (platform::kModCtrl | platform::kModShift | platform::kModAlt)) == 0) {
    request_close();
    return platform::Disposition::Consume;
  }
  return platform::Disposition::Pass;
}

platform::Disposition WindowObject::mouse(const platform::MouseEvent& e) {
  // A double click counts as a press here, so a drag can also begin on the second of two quick
  // presses.
  bool left_press =
      e.button == platform::MouseButton::Left &&
      (e.action == platform::MouseAction::Press || e.action == platform::MouseAction::DoubleClick);
  if (tpl_.drag_anywhere && left_press) {
    platform::begin_move_drag(handle_);
    return platform::Disposition::Consume;
  }
  return platform::Disposition::Pass;
}

void WindowObject::message(const platform::Message& m) {
  // Posted by the destroy command, which has already decided: no kQueryClose is raised.
  if (m.kind == platform::Message::Kind::Close) {
    close_now();
    return;
  }
  // A menu command: its id is 20000 plus the item's position among the window's menu items.
  auto items = tpl_.menu_items();
  int position = m.param - 20000;
  // Ids outside the window's own menu are ignored. For example 20003 means position 3 and needs at
  // least four menu items.
  if (position < 0 || position >= static_cast<int>(items.size())) return;
  raise_unit(*items[static_cast<std::size_t>(position)], event::kMenuSelected);
}

// ------------------------------------------------------------------------------ unit drawing

UnitObject::UnitObject(WindowObject& window, const UnitTemplate& tpl)
    : window_(window), tpl_(tpl), visible_(tpl.visible), disabled(tpl.disabled) {}

void UnitObject::create() {
  platform::ChildSpec spec;
  spec.kind =
      tpl_.type == UnitType::HtmlViewer ? platform::ChildKind::Browser : platform::ChildKind::Plain;
  spec.rect = {tpl_.rect.left, tpl_.rect.top, tpl_.rect.width, tpl_.rect.height};
  spec.visible = tpl_.visible;
  spec.cursor = tpl_.cursor == kCursorHand ? platform::Cursor::Hand : platform::Cursor::Arrow;
  if (tpl_.type == UnitType::SuperBtn) spec.tooltip = tpl_.tooltip;
  // Decoded before the child window is created, so the picture is there for the first paint. It
  // stays null if decoding fails, and then only the background is drawn.
  if (tpl_.type == UnitType::PicBox && !tpl_.picture.empty())
    picture_ = decode_picture(tpl_.picture);
  handle_ = platform::create_child(window_.handle(), spec, *this);

  if (auto* b = platform::browser(handle_)) {
    b->set_text_size(tpl_.font_size);
    b->set_offline(tpl_.offline);
    b->set_silent(tpl_.silent);
    // The callback holds a bare pointer to this unit, so it must not be called once the unit is
    // gone.
    b->set_download_complete_handler(
        [this] { window_.raise_unit(tpl_, event::kDownloadComplete); });
    // Comes last, so that the settings and the handler above already apply to the first page.
    if (!tpl_.url.empty()) b->navigate(tpl_.url);
  }
}

void UnitObject::set_visible(bool visible) {
  visible_ = visible;
  // Shown without activation, so a unit that appears does not take the focus from where the user
  // is working.
  platform::show_window(
      handle_, visible ? platform::ShowCommand::ShowNoActivate : platform::ShowCommand::Hide);
}

// A TransLabel draws its caption alone and fills no background. Types not named here, such as the
// HTML viewer, draw nothing themselves.
void UnitObject::paint(platform::Painter& painter, platform::Size client) {
  platform::Rect r{0, 0, client.width, client.height};
  switch (tpl_.type) {
    case UnitType::Label:
      paint_label(painter, r);
      break;
    case UnitType::PicBox:
      paint_picture(painter, r);
      break;
    case UnitType::SuperBtn:
      paint_button(painter, r);
      break;
    case UnitType::TransLabel:
      paint_caption(painter, r, tpl_.text_colour);
      break;
    default:
      break;
  }
}

void UnitObject::paint_label(platform::Painter& painter, platform::Rect r) {
  std::vector<platform::Colour> stops;
  if (tpl_.gradient_mode == 1)
    for (auto c : tpl_.gradient)
      if (c != kSystemColour) stops.push_back(c);
  if (stops.size() >= 2)
    painter.fill_vertical_gradient(r, stops);
  else
    painter.fill(r, resolve(tpl_.back_colour));
  if (tpl_.effect == 1 && !tpl_.caption.empty()) {
    const CaptionStyle style = caption_style(tpl_);
    platform::Rect shadow{r.x + 1, r.y + 1, r.width, r.height};
    painter.text(shadow, tpl_.caption, style.font, platform::rgb(255, 255, 255), style.h_align,
                 style.v_align, style.wrap);
  }
  paint_caption(painter, r, tpl_.text_colour);
}

void UnitObject::paint_caption(platform::Painter& painter, platform::Rect r,
                               platform::Colour colour) {
  if (tpl_.caption.empty()) return;
  const CaptionStyle style = caption_style(tpl_);
  painter.text(r, tpl_.caption, style.font, colour, style.h_align, style.v_align, style.wrap);
}

void UnitObject::paint_picture(platform::Painter& painter, platform::Rect r) {
  // Filled first because a picture at its own size may leave part of the unit uncovered. Only
  // display mode 1 stretches it to the whole area; otherwise it starts at the top left corner.
  painter.fill(r, resolve(tpl_.back_colour));
  if (!picture_) return;
  platform::Rect dest =
      tpl_.display_mode == 1 ? r : platform::Rect{0, 0, picture_->width(), picture_->height()};
  // Deep displays average pixels when stretching; shallow ones drop rows and columns.
  auto scaling =
      painter.display_depth() > 16 ? platform::Scaling::Smooth : platform::Scaling::Nearest;
  painter.image(*picture_, dest, scaling);
}

void UnitObject::paint_button(platform::Painter& painter, platform::Rect r) {
  bool in = hover_ || pressed_;
  painter.fill(r, resolve(in ? tpl_.bk_in : tpl_.bk_out));
  if (tpl_.caption.empty()) return;
  painter.text(r, tpl_.caption, caption_style(tpl_).font, resolve(in ? tpl_.fg_in : tpl_.fg_out),
               platform::HAlign::Centre, platform::VAlign::Centre, false);
}

// -------------------------------------------------------------------------------- unit input

void UnitObject::hover_changed(bool inside) {
  hover_ = inside;
  // Hovering changes the look of this type only, so the others are spared a repaint.
  if (tpl_.type == UnitType::SuperBtn) platform::invalidate(handle_);
}

// Works in three steps: dragging the window, raising the unit's event, then the button's own click
// logic. A handler that answers False consumes the input and so also suppresses the click.
platform::Disposition UnitObject::mouse(const platform::MouseEvent& e) {
  using platform::MouseAction;
  using platform::MouseButton;
  const bool left = e.button == MouseButton::Left;
  const bool drags = tpl_.type == UnitType::Label || tpl_.type == UnitType::PicBox;
  // Labels and picture boxes act as part of the window's surface here: the press starts a move and
  // raises no event for the unit.
  if (window_.tpl().drag_anywhere && drags && left &&
      (e.action == MouseAction::Press || e.action == MouseAction::DoubleClick)) {
    platform::begin_move_drag(window_.handle());
    return platform::Disposition::Consume;
  }

  int index = 0;
  switch (e.action) {
    case MouseAction::Move:
      index = event::kMouseMove;
      break;
    case MouseAction::Press:
      index = left ? event::kLButtonDown : event::kRButtonDown;
      break;
    case MouseAction::Release:
      index = left ? event::kLButtonUp : event::kRButtonUp;
      break;
    case MouseAction::DoubleClick:
      if (!left) return platform::Disposition::Pass;  // a right double click raises nothing
      index = event::kDoubleClick;
      break;
  }
  // The choice above only knows left and not left, so without this test a middle press would be
  // reported as a right one. Moves pass whatever the button.
  if (e.button == MouseButton::Middle && e.action != MouseAction::Move)
    return platform::Disposition::Pass;

  // The handler may close the window, which owns this unit; the reference keeps both valid for the
  // lines after the call.
  auto keep = window_.shared_from_this();
  if (window_.raise_unit(tpl_, index, args_of(e)) == HandlerResult::False)
    return platform::Disposition::Consume;
  if (!window_.alive() || tpl_.type != UnitType::SuperBtn || !left)
    return platform::Disposition::Pass;

  // A button is clicked by a release over it after a press on it.
  if (e.action == MouseAction::Press || e.action == MouseAction::DoubleClick) {
    // A double click arms the button like a press, so the release that follows it gives a click
    // too.
    pressed_ = true;
    platform::invalidate(handle_);
  } else if (e.action == MouseAction::Release && pressed_) {
    // Cleared on every release, also one outside the button, so a later release without a new
    // press cannot click.
    pressed_ = false;
    platform::invalidate(handle_);
    auto size = platform::window_rect(handle_);
    // Positions are relative to the button: at 80 by 24, x from 0 to 79 and y from 0 to 23 count,
    // and a release at x = 80 raises nothing.
    if (e.position.x >= 0 && e.position.y >= 0 && e.position.x < size.width &&
        e.position.y < size.height)
      window_.raise_unit(tpl_, event::kClicked);
  }
  return platform::Disposition::Pass;
}

}  // namespace runtime

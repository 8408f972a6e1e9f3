// A web form: a page of controls in a session's form stack.
//
//   class TSearchForm : public TForm {
//    public:
//     TSearchForm(TSession& session, TForm* owner) : TForm(session, owner) {
//       Title = "Sök";
//       auto& button = Add<TButton>("Search");
//       button.OnClick = [this](TEventArgs&) { ... };
//     }
//   };
//   TSearchForm& form = session.CreateForm<TSearchForm>(&owner);
//   form.Show();      // the form is shown from now on (top of the stack)
//   form.Release();   // leaves the stack; its owner (the form below) shows again
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/webforms/controls.h"

namespace kalvora::webforms {

class TSession;

class TForm {
 public:
  TForm(TSession& session, TForm* owner);
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  TSession& Session() const { return *FSession; }
  TForm* Owner() const { return FOwner; }
  // A number of its own within the session.
  int Serial() const { return FSerial; }
  // The number of the form's page as the browser was last sent it (the page's hidden field
  // "wf_form"). It is new whenever an answer changes what the form shows, and numbers never
  // repeat within a session: a post from a page drawn before (another tab, the browser's
  // Back, another form) is recognised as stale, and then runs no event.
  int Page() const { return FPage; }

  std::string Title;
  std::string StyleSheet;  // the style sheet's address
  TColor Color = clNone;   // page background
  TFont Font;              // page font
  // The control that gets the focus when the page loads.
  std::string FocusControl;

  template <class T>
  T& Add(std::string name) {
    auto control = std::make_unique<T>(*this, std::move(name));
    T& result = *control;
    AddControl(std::move(control));
    return result;
  }
  TControl* FindControl(std::string_view name) const;
  const std::vector<std::unique_ptr<TControl>>& Controls() const { return FControls; }

  // Puts the form on top of its session's stack.
  void Show();
  // Takes the form (and the forms it owns) off the stack; freed when the request ends.
  void Release();
  bool Released() const { return FReleased; }
  // Moves the browser's focus to a control with the next answer.
  void SetFocus(const TControl& control) { FocusControl = control.Name(); }

 private:
  friend class TSession;
  friend class TWebApplication;
  void AddControl(std::unique_ptr<TControl> control);
  // The form shows something new: the next page number.
  void NewPage();

  TSession* FSession;
  TForm* FOwner;
  int FSerial;
  int FPage;
  bool FReleased = false;
  std::vector<std::unique_ptr<TControl>> FControls;
  // A hash of each top-level control as the browser has it (TControl::Fingerprint),
  // so that an asynchronous answer carries only the controls that changed.
  std::map<std::string, std::size_t, std::less<>> FRendered;
};

}  // namespace kalvora::webforms

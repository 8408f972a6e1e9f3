/*
 * Keeps a form's controls under unique names and hands showing and releasing to its session, whose
 * one serial counter numbers both forms and pages.
 */
#include "platform/webforms/form.h"

#include <stdexcept>

#include "platform/webforms/session.h"

namespace kalvora::webforms {

// A new form's page number equals its serial; FSerial must stay declared before FPage, which is
// initialised from it.
TForm::TForm(TSession& session, TForm* owner)
    : FSession(&session), FOwner(owner), FSerial(session.NextSerial()), FPage(FSerial) {}

TForm::~TForm() = default;

void TForm::AddControl(std::unique_ptr<TControl> control) {
  if (FindControl(control->Name()) != nullptr)
    throw std::invalid_argument("A control named '" + control->Name() + "' exists already");
  FControls.push_back(std::move(control));
}

TControl* TForm::FindControl(std::string_view name) const {
  for (const auto& control : FControls)
    if (control->Name() == name) return control.get();
  return nullptr;
}

void TForm::NewPage() { FPage = FSession->NextSerial(); }

void TForm::Show() { FSession->ShowForm(*this); }

void TForm::Release() { FSession->ReleaseForm(*this); }

}  // namespace kalvora::webforms

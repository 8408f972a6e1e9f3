// TEditPage: small administration screens over one dataset, in three renderings chosen by
// the mode that the page's constructor sets:
//   1 the edit form: one input per field (named by the field's display label) and "Spara";
//     it posts to ScriptPath() + "/" + Param("next");
//   2 the list: a radio button per row (its value the field "id"), the action buttons of the
//     top links (caption = event name) and the hidden "ownerid"; it posts to "/select?";
//   any other mode: the message page ("Hoppsan! Ett litet fel:" and FMessage).
//
// A derived page builds its dataset, report name, top links and mode in its constructor
// and returns the dataset from GetDataset(). Everything written into the page is escaped
// here: the report name, criteria, captions, messages and every value (the renderings hold
// no markup from their data). A field named in PasswordFields() gets an empty password
// input; its stored value is never written into the page.
#pragma once

#include <cstdint>
#include <string>

#include "reportservice/pages/basepage.h"
#include "reportservice/pages/reportpage.h"

namespace kalvora::pages {

class TEditPage : public TDatasetPage {
 public:
  static constexpr std::uint8_t ModeMessage = 0;
  static constexpr std::uint8_t ModeEdit = 1;
  static constexpr std::uint8_t ModeList = 2;

  using TDatasetPage::TDatasetPage;

  std::string GetContent() override;
  // These pages have no workbook.
  TPageStream GetExcelStream() override { return std::nullopt; }

  virtual std::string GetListHtml();
  virtual std::string GetEditHtml();
  virtual std::string GetMessageHtml();
  // The body rows of the list from the dataset's current row to its end.
  std::string GetListRowsHtml(dataset::TDataSet& dataset);

  std::uint8_t Mode() const { return FMode; }
  void SetMode(std::uint8_t mode) { FMode = mode; }
  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  TFieldNameList& PasswordFields() { return FPasswordFields; }

 protected:
  // Removes every entry of that name from the parameter copy.
  void RemoveParam(std::string_view name);

 private:
  dataset::TDataSet& EditDataset();
  std::string CriteriaRows() const;
  std::string ActionBar() const;
  std::string FormRow(const dataset::TField& field, bool withRow);

  std::uint8_t FMode = ModeMessage;
  std::string FMessage;
  TFieldNameList FPasswordFields;
};

}  // namespace kalvora::pages

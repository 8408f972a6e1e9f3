// The query component through which every page and form reads the databases: the SQL
// dataset with three conveniences.
//
//   TcsQuery q;
//   q.SetDataBaseName("QS36F");
//   q.SetSQL("select KNAMN from \"R.KONTO\" where KFTG = :ftg");
//   q.ParamByName("ftg").SetAsInteger(1);
//   if (q.OpenAndCount() > 0)
//       for (; !q.Eof(); q.Next()) use(q.FieldByName("KNAMN").AsString());
#pragma once

#include <string>
#include <string_view>

#include "dataaccess/csDataset.h"

namespace kalvora::dataaccess {

class TcsQuery : public TcsDataset {
 public:
  TcsQuery() = default;

  // Opens the query and answers RecordCount, the rows fetched so far: 0 exactly when the
  // result is empty (the query then stands at Eof), otherwise 1 (only the first row is
  // fetched on opening), or every row when ExecuteOptions holds eoCacheAll. It is not the
  // size of the result: compare it with 0 only.
  int OpenAndCount();
  // The first parameter of that name, compared without regard to case; EDatabaseError
  // "Parameter '<name>' not found" when there is none.
  TParam& ParamByName(std::string_view name) { return Params().ParamByName(name); }
  // Runs the statement on the database's main connection; answers the rows changed.
  int Execute();
  void Prepare() { SetPrepared(true); }
  void UnPrepare() { SetPrepared(false); }

  // The component's version text; a value written to it is discarded.
  static std::string About() { return "6.7.6"; }
  static void SetAbout(std::string_view /*value*/) {}
};

}  // namespace kalvora::dataaccess

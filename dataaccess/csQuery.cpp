/*
 * Runs the SQL, then reports its row count.
 */
#include "dataaccess/csQuery.h"

namespace kalvora::dataaccess {

int TcsQuery::OpenAndCount() {
  Open();
  return RecordCount();
}

int TcsQuery::Execute() {
  // Must come before RowsAffected is read.
  ExecSQL();
  return RowsAffected();
}

}  // namespace kalvora::dataaccess

/* A stand-in ODBC driver manager for failure injection. It exports every entry point the
 * library binds (one can be left out at build time with STUB_OMIT_ENTRY) and answers the
 * calls of environment set-up and connecting as the test selects with stub_set_mode():
 *   ""              everything succeeds
 *   "env-info"      allocating the environment answers SQL_SUCCESS_WITH_INFO
 *   "env-fail"      allocating the environment fails
 *   "odbc2"         only ODBC 2 behaviour is accepted
 *   "noversion"     neither ODBC 3 nor ODBC 2 behaviour is accepted
 *   "nodata"        connecting answers SQL_NO_DATA
 *   "connect-error" connecting fails with two diagnostic records
 * and statements run as the test selects (each statement call clears the statement's
 * records first, as a driver manager does; results are empty, row counts 0):
 *   "bindcol-error" binding a column of the type-info result fails
 *   "unbind-error"  unbinding the columns of a statement fails
 *   "putdata-error" a value sent at execution is refused; a later SQLParamData answers
 *                   a function sequence error, as a driver manager does
 *   "describe-error" results have one column, and describing it fails
 * Entry points that the tests never reach answer SQL_ERROR. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef short SQLRETURN;

static char mode[64];
static char lastConnect[4096];
static long envVersion;
static int liveConnections;

void stub_set_mode(const char* m) { strncpy(mode, m, sizeof mode - 1); }
const char* stub_last_connect_string(void) { return lastConnect; }
long stub_env_version(void) { return envVersion; }
int stub_live_connections(void) { return liveConnections; }

struct Diag {
  char state[6];
  int native;
  const char* text;
};

/* A message longer than a 512-byte buffer: "second record" followed by 700 dots. */
static char longText[720];
__attribute__((constructor)) static void InitLongText(void) {
  strcpy(longText, "second record");
  memset(longText + 13, '.', 700);
  longText[713] = 0;
}
/* needData: 0 none, 1 the execution waits for a value, 2 a value was sent, 3 it was refused */
struct Handle {
  short type;
  int connected;
  int ndiag;
  struct Diag diag[2];
  int needData;
};

static int Is(const char* m) { return strcmp(mode, m) == 0; }

/* Starts a statement call: the records of the previous call are gone. */
static struct Handle* Stmt(void* stmt) {
  struct Handle* h = stmt;
  h->ndiag = 0;
  return h;
}

static SQLRETURN Fail(struct Handle* h, const char* state, const char* text) {
  h->ndiag = 1;
  h->diag[0] = (struct Diag){"", 0, text};
  memcpy(h->diag[0].state, state, 6);
  return -1;
}

SQLRETURN SQLAllocHandle(short type, void* input, void** output) {
  (void)input;
  if (type == 1 && Is("env-fail")) return -1;
  struct Handle* h = calloc(1, sizeof *h);
  h->type = type;
  *output = h;
  return (type == 1 && Is("env-info")) ? 1 : 0;
}

SQLRETURN SQLFreeHandle(short type, void* handle) {
  (void)type;
  free(handle);
  return 0;
}

SQLRETURN SQLSetEnvAttr(void* env, int attribute, void* value, int length) {
  (void)env;
  (void)length;
  if (attribute == 200) { /* SQL_ATTR_ODBC_VERSION */
    long v = (long)(intptr_t)value;
    if (Is("noversion") || (Is("odbc2") && v != 2)) return -1;
    envVersion = v;
  }
  return 0;
}

SQLRETURN SQLDriverConnect(void* dbc, void* window, const char* in, short inLength, char* out, short outMax,
                           short* outLength, unsigned short completion) {
  (void)window;
  (void)inLength;
  (void)out;
  (void)outMax;
  (void)outLength;
  (void)completion;
  struct Handle* h = dbc;
  strncpy(lastConnect, in, sizeof lastConnect - 1);
  if (Is("nodata")) return 100;
  if (Is("connect-error")) {
    h->ndiag = 2;
    h->diag[0] = (struct Diag){"08001", 11, "first record"};
    h->diag[1] = (struct Diag){"28000", 22, longText};
    return -1;
  }
  h->connected = 1;
  ++liveConnections;
  return 0;
}

SQLRETURN SQLDisconnect(void* dbc) {
  struct Handle* h = dbc;
  if (h->connected) --liveConnections;
  h->connected = 0;
  return 0;
}

SQLRETURN SQLGetDiagRec(short type, void* handle, short record, char* state, int* native, char* text, short max,
                        short* length) {
  (void)type;
  struct Handle* h = handle;
  if (record < 1 || record > h->ndiag) return 100;
  const struct Diag* d = &h->diag[record - 1];
  memcpy(state, d->state, 6);
  *native = d->native;
  size_t n = strlen(d->text);
  size_t c = 0;
  if (max > 0) {
    c = n < (size_t)max - 1 ? n : (size_t)max - 1;
    memcpy(text, d->text, c);
    text[c] = 0;
  }
  *length = (short)n;
  return c < n ? 1 : 0; /* a cut text answers SQL_SUCCESS_WITH_INFO */
}

SQLRETURN SQLGetInfo(void* dbc, unsigned short type, void* value, short max, short* length) {
  (void)dbc;
  (void)max;
  (void)length;
  if (type == 46) *(unsigned short*)value = 0; /* SQL_TXN_CAPABLE: none */
  return 0;
}

SQLRETURN SQLSetConnectAttr(void* dbc, int a, void* v, int l) {
  (void)dbc;
  (void)a;
  (void)v;
  (void)l;
  return 0;
}
SQLRETURN SQLSetStmtOption(void* s, unsigned short o, unsigned long v) {
  (void)s;
  (void)o;
  (void)v;
  return 0;
}
SQLRETURN SQLCloseCursor(void* s) {
  (void)s;
  return 0;
}

SQLRETURN SQLGetTypeInfo(void* s, short type) {
  (void)type;
  Stmt(s);
  return 0;
}
SQLRETURN SQLFetch(void* s) {
  Stmt(s);
  return 100;
}
SQLRETURN SQLPrepare(void* s, const char* text, int length) {
  (void)text;
  (void)length;
  Stmt(s);
  return 0;
}
SQLRETURN SQLExecute(void* s) {
  Stmt(s);
  return 0;
}
SQLRETURN SQLMoreResults(void* s) {
  Stmt(s);
  return 100;
}
SQLRETURN SQLRowCount(void* s, long* rows) {
  Stmt(s);
  *rows = 0;
  return 0;
}

SQLRETURN SQLBindCol(void* s, unsigned short column, short cType, void* value, long max, long* ind) {
  (void)column;
  (void)cType;
  (void)value;
  (void)max;
  (void)ind;
  struct Handle* h = Stmt(s);
  return Is("bindcol-error") ? Fail(h, "HY003", "column binding refused") : 0;
}

SQLRETURN SQLFreeStmt(void* s, unsigned short option) {
  struct Handle* h = Stmt(s);
  return Is("unbind-error") && option == 2 /* SQL_UNBIND */ ? Fail(h, "HY000", "unbinding refused") : 0;
}

SQLRETURN SQLBindParameter(void* s, unsigned short n, short io, short cType, short sqlType, unsigned long size,
                           short digits, void* value, long max, long* ind) {
  (void)n;
  (void)io;
  (void)cType;
  (void)sqlType;
  (void)size;
  (void)digits;
  (void)value;
  (void)max;
  (void)ind;
  Stmt(s);
  return 0;
}

SQLRETURN SQLExecDirect(void* s, const char* text, int length) {
  (void)text;
  (void)length;
  struct Handle* h = Stmt(s);
  if (!Is("putdata-error")) return 0;
  h->needData = 1;
  return 99; /* SQL_NEED_DATA */
}

SQLRETURN SQLParamData(void* s, void** token) {
  struct Handle* h = Stmt(s);
  if (h->needData == 3) return Fail(h, "HY010", "Function sequence error");
  if (h->needData != 1) return 0;
  *token = (void*)(intptr_t)1;
  return 99;
}

SQLRETURN SQLPutData(void* s, void* data, long length) {
  (void)data;
  (void)length;
  struct Handle* h = Stmt(s);
  h->needData = 3;
  return Fail(h, "22001", "value too long");
}

SQLRETURN SQLNumResultCols(void* s, short* columns) {
  Stmt(s);
  *columns = Is("describe-error") ? 1 : 0;
  return 0;
}

SQLRETURN SQLDescribeCol(void* s, unsigned short column, char* name, short max, short* length, short* type,
                         unsigned long* size, short* digits, short* nullable) {
  (void)column;
  (void)name;
  (void)max;
  (void)length;
  (void)type;
  (void)size;
  (void)digits;
  (void)nullable;
  return Fail(Stmt(s), "HY000", "describing refused");
}

// clang-format off
#define UNREACHED(name) \
  SQLRETURN name(void) { return -1; }
UNREACHED(SQLProcedures)
UNREACHED(SQLColumns)
UNREACHED(SQLSpecialColumns)
UNREACHED(SQLConnect)
UNREACHED(SQLCancel)
UNREACHED(SQLFetchScroll)
UNREACHED(SQLExtendedFetch)
UNREACHED(SQLGetData)
UNREACHED(SQLSetStmtAttr)
UNREACHED(SQLGetStmtAttr)
UNREACHED(SQLBulkOperations)
UNREACHED(SQLSetPos)
UNREACHED(SQLDataSources)
UNREACHED(SQLDrivers)
UNREACHED(SQLGetConnectOption)
UNREACHED(SQLGetCursorName)
UNREACHED(SQLSetCursorName)
UNREACHED(SQLColAttribute)
UNREACHED(SQLEndTran)
UNREACHED(SQLTables)
UNREACHED(SQLPrimaryKeys)
UNREACHED(SQLStatistics)
#ifndef STUB_OMIT_PROCEDURE_COLUMNS
UNREACHED(SQLProcedureColumns)
#endif
// clang-format on

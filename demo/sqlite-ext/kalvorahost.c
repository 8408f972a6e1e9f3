/*
 * kalvorahost: the SQLite side of the demo host.
 *
 * The SQLite ODBC driver loads this module into every connection it opens
 * (connection keyword LoadExt=). It makes an SQLite file answer the statements
 * that the programs write for the IBM i and SQL Server:
 *
 *  - the host's scalar functions that SQLite lacks: int()/integer(),
 *    decimal()/dec(), value(), strip(), concat();
 *  - upper()/lower() (and ucase()/lcase()) that fold Latin-1 letters such as
 *    å/Å, ä/Ä, ö/Ö and é/É on UTF-8 text, not only ASCII;
 *  - schema names: a database file that lists names in its table
 *    kalvora_schema_alias is attached to itself under each of them, so that
 *    PADMIN.PAtrans and PAtrans name the same table;
 *  - no double-quoted string fallback: "KTEXX" is an identifier and fails when
 *    no such column exists, instead of silently being the text 'KTEXX';
 *  - LIKE tells upper from lower case, as the host's LIKE does (statements
 *    that search without regard to case upper-case both sides).
 *
 * Errors are reported the way the host reports them: a value that does not
 * convert fails the statement (SQLSTATE 22018/22003 in the message) instead of
 * becoming 0.
 */
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- numbers ------------------------------------------------------------ */

/* A numeric value taken from an argument: either an exact integer or a
 * floating-point number. */
typedef struct {
  int is_integer;
  sqlite3_int64 i;
  double d;
} host_number;

enum { NUM_OK = 0, NUM_NULL, NUM_INVALID, NUM_RANGE, NUM_NOMEM };

static int is_blank(char c) { return c == ' '; }

/* Parses text as the host converts a string to a number: blanks around it are
 * allowed, then an optional sign, digits with an optional decimal point and an
 * optional exponent. Anything else (an empty text included) is invalid. */
static int parse_host_number(const char* s, int n, host_number* out) {
  int b = 0, e = n;
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  if (b == e) return NUM_INVALID;

  int p = b;
  if (s[p] == '+' || s[p] == '-') ++p;
  int digits = 0, fraction = 0, exponent = 0;
  while (p < e && s[p] >= '0' && s[p] <= '9') {
    ++p;
    ++digits;
  }
  if (p < e && s[p] == '.') {
    fraction = 1;
    ++p;
    while (p < e && s[p] >= '0' && s[p] <= '9') {
      ++p;
      ++digits;
    }
  }
  if (digits == 0) return NUM_INVALID;
  if (p < e && (s[p] == 'e' || s[p] == 'E')) {
    exponent = 1;
    ++p;
    if (p < e && (s[p] == '+' || s[p] == '-')) ++p;
    int exp_digits = 0;
    while (p < e && s[p] >= '0' && s[p] <= '9') {
      ++p;
      ++exp_digits;
    }
    if (exp_digits == 0) return NUM_INVALID;
  }
  if (p != e) return NUM_INVALID;

  char buf[128];
  int len = e - b;
  if (len >= (int)sizeof buf) {
    /* Longer than any number the host stores; still a number if it parses. */
    char* copy = sqlite3_malloc(len + 1);
    if (!copy) return NUM_NOMEM;
    memcpy(copy, s + b, (size_t)len);
    copy[len] = '\0';
    out->is_integer = 0;
    out->d = strtod(copy, NULL);
    sqlite3_free(copy);
    return isfinite(out->d) ? NUM_OK : NUM_RANGE;
  }
  memcpy(buf, s + b, (size_t)len);
  buf[len] = '\0';
  errno = 0;
  if (!fraction && !exponent) {
    long long v = strtoll(buf, NULL, 10);
    if (errno == 0) {
      out->is_integer = 1;
      out->i = v;
      return NUM_OK;
    }
  }
  errno = 0;
  out->is_integer = 0;
  out->d = strtod(buf, NULL);
  if (errno == ERANGE && !isfinite(out->d)) return NUM_RANGE;
  return isfinite(out->d) ? NUM_OK : NUM_RANGE;
}

static int host_number_of(sqlite3_value* v, host_number* out) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: return NUM_NULL;
    case SQLITE_INTEGER:
      out->is_integer = 1;
      out->i = sqlite3_value_int64(v);
      return NUM_OK;
    case SQLITE_FLOAT:
      out->is_integer = 0;
      out->d = sqlite3_value_double(v);
      return isfinite(out->d) ? NUM_OK : NUM_RANGE;
    case SQLITE_TEXT: {
      const char* s = (const char*)sqlite3_value_text(v);
      if (!s) return NUM_NOMEM;
      return parse_host_number(s, sqlite3_value_bytes(v), out);
    }
    default: return NUM_INVALID;
  }
}

static void number_error(sqlite3_context* ctx, const char* fn, int rc, sqlite3_value* arg) {
  char* msg;
  if (rc == NUM_NOMEM) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  if (rc == NUM_RANGE) {
    msg = sqlite3_mprintf("%s: numeric value out of range (SQLSTATE 22003)", fn);
  } else if (sqlite3_value_type(arg) == SQLITE_TEXT) {
    msg = sqlite3_mprintf(
        "%s: character in cast argument not valid: '%q' "
        "(SQLSTATE 22018)",
        fn, sqlite3_value_text(arg));
  } else {
    msg = sqlite3_mprintf(
        "%s: argument of a type that is not numeric or "
        "character (SQLSTATE 42884)",
        fn);
  }
  if (msg) {
    sqlite3_result_error(ctx, msg, -1);
    sqlite3_free(msg);
  } else {
    sqlite3_result_error_nomem(ctx);
  }
}

/* int(x), integer(x): the host's INTEGER: the integer part of a number
 * (truncated toward zero) or of a string that holds a number; a string that is
 * no number and a value outside the 32-bit range fail. */
static void fn_int(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  (void)argc;
  host_number n;
  int rc = host_number_of(argv[0], &n);
  if (rc == NUM_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (rc == NUM_OK) {
    if (n.is_integer) {
      if (n.i >= INT_MIN && n.i <= INT_MAX) {
        sqlite3_result_int64(ctx, n.i);
        return;
      }
    } else {
      double t = trunc(n.d);
      if (t >= (double)INT_MIN && t <= (double)INT_MAX) {
        sqlite3_result_int64(ctx, (sqlite3_int64)t);
        return;
      }
    }
    rc = NUM_RANGE;
  }
  number_error(ctx, "INTEGER", rc, argv[0]);
}

/* d cut toward zero after `scale` decimals. The host holds amounts as exact
 * decimals while SQLite holds them as binary fractions (12.34 is
 * 12.33999...), so the value is first taken to 15 significant digits, the
 * decimal it stands for, and then cut. */
static double cut_decimals(double d, int scale) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.15g", d);
  if (strchr(buf, 'e') || strchr(buf, 'E')) {
    /* Very large or very small: the decimals do not matter at 15 digits. */
    double factor = pow(10.0, scale);
    return trunc(d * factor) / factor;
  }
  char* point = strchr(buf, '.');
  if (point) {
    size_t keep = (size_t)(point - buf) + (scale > 0 ? (size_t)scale + 1 : 0);
    if (keep < strlen(buf)) buf[keep] = '\0';
  }
  return strtod(buf, NULL);
}

/* decimal(x [, precision [, scale]]), dec(...): the host's DECIMAL: x cut (not
 * rounded) to `scale` decimals; more than precision - scale integer digits
 * fail. Defaults: precision 15, scale 0. The result is an integer when the
 * scale is 0, else a floating-point number. */
static void fn_decimal(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  int precision = 15, scale = 0;
  if (argc >= 2) precision = sqlite3_value_int(argv[1]);
  if (argc >= 3) scale = sqlite3_value_int(argv[2]);
  if (precision < 1 || precision > 31 || scale < 0 || scale > precision) {
    sqlite3_result_error(ctx,
                         "DECIMAL: precision or scale not valid "
                         "(SQLSTATE 42611)",
                         -1);
    return;
  }
  host_number n;
  int rc = host_number_of(argv[0], &n);
  if (rc == NUM_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (rc != NUM_OK) {
    number_error(ctx, "DECIMAL", rc, argv[0]);
    return;
  }
  const double limit = pow(10.0, precision - scale);
  if (n.is_integer && scale == 0) {
    /* Exact path for integers: keep every digit. */
    double magnitude = fabs((double)n.i);
    if (magnitude >= limit) {
      number_error(ctx, "DECIMAL", NUM_RANGE, argv[0]);
      return;
    }
    sqlite3_result_int64(ctx, n.i);
    return;
  }
  double d = n.is_integer ? (double)n.i : n.d;
  double value = cut_decimals(d, scale);
  if (fabs(trunc(value)) >= limit) {
    number_error(ctx, "DECIMAL", NUM_RANGE, argv[0]);
    return;
  }
  if (scale == 0 && fabs(value) < 9.2e18) {
    sqlite3_result_int64(ctx, (sqlite3_int64)value);
  } else {
    sqlite3_result_double(ctx, value);
  }
}

/* ---- strings ------------------------------------------------------------ */

/* value(a, b, ...): the first argument that is not null (the host's name for
 * COALESCE). */
static void fn_value(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 2) {
    sqlite3_result_error(ctx,
                         "VALUE: at least two arguments are needed "
                         "(SQLSTATE 42605)",
                         -1);
    return;
  }
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) != SQLITE_NULL) {
      sqlite3_result_value(ctx, argv[i]);
      return;
    }
  }
  sqlite3_result_null(ctx);
}

/* strip(s): s without leading and trailing blanks. */
static void fn_strip(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  (void)argc;
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const char* s = (const char*)sqlite3_value_text(argv[0]);
  if (!s) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  int b = 0, e = sqlite3_value_bytes(argv[0]);
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  sqlite3_result_text(ctx, s + b, e - b, SQLITE_TRANSIENT);
}

/* concat(a, b): a followed by b; null when either is null. */
static void fn_concat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  (void)argc;
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const unsigned char* a = sqlite3_value_text(argv[0]);
  int na = sqlite3_value_bytes(argv[0]);
  const unsigned char* b = sqlite3_value_text(argv[1]);
  int nb = sqlite3_value_bytes(argv[1]);
  if (!a || !b) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  char* out = sqlite3_malloc64((sqlite3_uint64)na + (sqlite3_uint64)nb + 1);
  if (!out) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  memcpy(out, a, (size_t)na);
  memcpy(out + na, b, (size_t)nb);
  sqlite3_result_text(ctx, out, na + nb, sqlite3_free);
}

/* Case folding of UTF-8 text for the Latin-1 letters (U+00C0 to U+00FE, except
 * the multiplication and division signs) and the windows-1252 letters
 * Š/š, Œ/œ, Ž/ž and Ÿ/ÿ, besides ASCII. Every pair is encoded with the same
 * number of bytes, so the text keeps its length; other characters and bytes
 * that are no valid UTF-8 pass unchanged. ß has no one-letter capital and
 * stays. */
static void fold_case(unsigned char* s, int n, int to_upper) {
  for (int i = 0; i < n; ++i) {
    unsigned char c = s[i];
    if (c < 0x80) {
      if (to_upper && c >= 'a' && c <= 'z') s[i] = (unsigned char)(c - 32);
      if (!to_upper && c >= 'A' && c <= 'Z') s[i] = (unsigned char)(c + 32);
      continue;
    }
    if (i + 1 >= n) break;
    unsigned char d = s[i + 1];
    if ((d & 0xC0) != 0x80) continue; /* not a continuation byte */
    if (c == 0xC3) {
      /* U+00C0..U+00FF are C3 80..C3 BF */
      if (to_upper) {
        if (d >= 0xA0 && d <= 0xBE && d != 0xB7) {
          s[i + 1] = (unsigned char)(d - 0x20);
        } else if (d == 0xBF) { /* ÿ -> Ÿ (U+0178, C5 B8) */
          s[i] = 0xC5;
          s[i + 1] = 0xB8;
        }
      } else if (d >= 0x80 && d <= 0x9E && d != 0x97) {
        s[i + 1] = (unsigned char)(d + 0x20);
      }
      ++i;
    } else if (c == 0xC5) {
      if (to_upper) {
        if (d == 0xA1 || d == 0x93 || d == 0xBE) s[i + 1] = (unsigned char)(d - 1);
      } else if (d == 0xA0 || d == 0x92 || d == 0xBD) {
        s[i + 1] = (unsigned char)(d + 1);
      } else if (d == 0xB8) { /* Ÿ -> ÿ */
        s[i] = 0xC3;
        s[i + 1] = 0xBF;
      }
      ++i;
    }
  }
}

static void fn_fold(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  (void)argc;
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const unsigned char* s = sqlite3_value_text(argv[0]);
  int n = sqlite3_value_bytes(argv[0]);
  if (!s) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  unsigned char* out = sqlite3_malloc(n + 1);
  if (!out) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  memcpy(out, s, (size_t)n + 1);
  fold_case(out, n, sqlite3_user_data(ctx) != NULL);
  sqlite3_result_text(ctx, (char*)out, n, sqlite3_free);
}

/* ---- connection set-up -------------------------------------------------- */

typedef struct {
  const char* name;
  int args;
  void (*fn)(sqlite3_context*, int, sqlite3_value**);
  int upper; /* user data for the case functions */
} function_def;

static const function_def functions[] = {
    {"int", 1, fn_int, 0},         {"integer", 1, fn_int, 0},     {"decimal", 1, fn_decimal, 0},
    {"decimal", 2, fn_decimal, 0}, {"decimal", 3, fn_decimal, 0}, {"dec", 1, fn_decimal, 0},
    {"dec", 2, fn_decimal, 0},     {"dec", 3, fn_decimal, 0},     {"value", -1, fn_value, 0},
    {"strip", 1, fn_strip, 0},     {"concat", 2, fn_concat, 0},   {"upper", 1, fn_fold, 1},
    {"ucase", 1, fn_fold, 1},      {"lower", 1, fn_fold, 0},      {"lcase", 1, fn_fold, 0},
};

static int upper_marker; /* user data of the upper-casing functions */

static int is_schema_name(const unsigned char* s) {
  if (!s || !*s) return 0;
  for (; *s; ++s) {
    if (!((*s >= 'A' && *s <= 'Z') || (*s >= 'a' && *s <= 'z') || (*s >= '0' && *s <= '9') || *s == '_')) return 0;
  }
  return 1;
}

/* Attaches the main database file under every name listed in its table
 * kalvora_schema_alias (column NAME). Files without that table are left as
 * they are. */
static int attach_schema_aliases(sqlite3* db, char** err) {
  const char* file = sqlite3_db_filename(db, "main");
  if (!file || !*file) return SQLITE_OK; /* in-memory or temporary */

  sqlite3_stmt* list = NULL;
  int rc = sqlite3_prepare_v2(db,
                              "SELECT 1 FROM main.sqlite_schema "
                              "WHERE type = 'table' AND name = 'kalvora_schema_alias'",
                              -1, &list, NULL);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(list);
  sqlite3_finalize(list);
  list = NULL;
  if (rc == SQLITE_DONE) return SQLITE_OK; /* the file names no schemas */
  if (rc != SQLITE_ROW) return rc;

  rc = sqlite3_prepare_v2(db, "SELECT NAME FROM main.kalvora_schema_alias", -1, &list, NULL);
  if (rc != SQLITE_OK) {
    *err = sqlite3_mprintf("kalvorahost: %s", sqlite3_errmsg(db));
    return rc;
  }
  while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(list, 0);
    if (!is_schema_name(name)) {
      *err = sqlite3_mprintf("kalvorahost: schema alias '%s' is not a plain name", name ? (const char*)name : "");
      rc = SQLITE_ERROR;
      break;
    }
    if (sqlite3_db_filename(db, (const char*)name) != NULL) continue; /* done */
    char* sql = sqlite3_mprintf("ATTACH DATABASE %Q AS \"%w\"", file, name);
    if (!sql) {
      rc = SQLITE_NOMEM;
      break;
    }
    char* msg = NULL;
    rc = sqlite3_exec(db, sql, NULL, NULL, &msg);
    sqlite3_free(sql);
    if (rc != SQLITE_OK) {
      *err = sqlite3_mprintf("kalvorahost: cannot attach schema %s: %s", name, msg ? msg : sqlite3_errstr(rc));
      sqlite3_free(msg);
      break;
    }
  }
  sqlite3_finalize(list);
  return rc == SQLITE_DONE || rc == SQLITE_OK ? SQLITE_OK : rc;
}

/* The one symbol the module exports; SQLite finds it by the file name
 * kalvorahost.so. */
__attribute__((visibility("default"))) int sqlite3_kalvorahost_init(sqlite3* db, char** err,
                                                                    const sqlite3_api_routines* api) {
  /* The API table is one global of the module, set on every connection's load. Setting it
     under a lock (and only when it changes) orders it before any use on this thread, so
     connections loading the module on several threads at once do not race. */
  static pthread_mutex_t api_lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&api_lock);
  if (sqlite3_api != api) {
    SQLITE_EXTENSION_INIT2(api);
  }
  pthread_mutex_unlock(&api_lock);

  /* A double-quoted name is always an identifier. */
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, (int*)0) != SQLITE_OK ||
      sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, (int*)0) != SQLITE_OK) {
    *err = sqlite3_mprintf("kalvorahost: cannot turn off double-quoted strings");
    return SQLITE_ERROR;
  }

  /* The host's LIKE is case-sensitive; SQLite's folds ASCII by default. */
  int rc = sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", NULL, NULL, NULL);
  if (rc != SQLITE_OK) {
    *err = sqlite3_mprintf("kalvorahost: cannot make LIKE case-sensitive");
    return rc;
  }

  for (size_t i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
    const function_def* f = &functions[i];
    rc = sqlite3_create_function_v2(db, f->name, f->args, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                    f->upper ? (void*)&upper_marker : NULL, f->fn, NULL, NULL, NULL);
    if (rc != SQLITE_OK) {
      *err = sqlite3_mprintf("kalvorahost: cannot register %s(): %s", f->name, sqlite3_errstr(rc));
      return rc;
    }
  }

  return attach_schema_aliases(db, err);
}

/* The floor under execute_query on MariaDB: the same statement read through
 * MariaDB Connector/C alone, every value touched and nothing kept, so its
 * time beside `mariadb --quick -B > file` shows what is left for the cell
 * texts and the result cache. By default the rows come unbuffered through
 * the prepared-statement (binary) protocol, as the program reads them, each
 * integer column into an 8-byte integer and every other column into a
 * buffer of its bytes; with --text through the text protocol
 * (mysql_use_result), as the stock client reads them. Prints the seconds
 * from connecting to the last row, the rows and the bytes of the values (an
 * integer counts 8).
 *
 *   mysql_read_floor [--text] DATABASE "SELECT ..."
 *       (connects with QUORSQL_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD)
 */
#include <mysql.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int fail(MYSQL* m, MYSQL_STMT* s) {
  fprintf(stderr, "%s\n", s ? mysql_stmt_error(s) : mysql_error(m));
  return 0;
}

static int read_text(MYSQL* m, const char* sql, unsigned long* rows, unsigned long* bytes) {
  if (mysql_real_query(m, sql, strlen(sql)) != 0) return fail(m, NULL);
  MYSQL_RES* res = mysql_use_result(m);
  if (res == NULL) return fail(m, NULL);
  const unsigned n = mysql_num_fields(res);
  MYSQL_ROW row;
  while ((row = mysql_fetch_row(res)) != NULL) {
    const unsigned long* len = mysql_fetch_lengths(res);
    for (unsigned i = 0; i < n; ++i)
      if (row[i]) *bytes += len[i];
    ++*rows;
  }
  const int ok = mysql_errno(m) == 0;
  mysql_free_result(res);
  return ok ? 1 : fail(m, NULL);
}

static int is_integer(enum enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_INT24 ||
         t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}

static int read_prepared(MYSQL* m, const char* sql, unsigned long* rows, unsigned long* bytes) {
  MYSQL_STMT* s = mysql_stmt_init(m);
  if (s == NULL) return fail(m, NULL);
  if (mysql_stmt_prepare(s, sql, strlen(sql)) != 0 || mysql_stmt_execute(s) != 0) return fail(m, s);
  MYSQL_RES* meta = mysql_stmt_result_metadata(s);
  if (meta == NULL) return fail(m, s);
  const unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  MYSQL_BIND* b = calloc(n, sizeof *b);
  long long* ints = calloc(n, sizeof *ints);
  char** bufs = calloc(n, sizeof *bufs);
  unsigned long* lens = calloc(n, sizeof *lens);
  my_bool* nulls = calloc(n, sizeof *nulls);
  const unsigned long room = 1 << 16;
  for (unsigned i = 0; i < n; ++i) {
    b[i].length = &lens[i];
    b[i].is_null = &nulls[i];
    if (is_integer(fields[i].type)) {
      b[i].buffer_type = MYSQL_TYPE_LONGLONG;
      b[i].buffer = &ints[i];
      b[i].is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
    } else {
      bufs[i] = malloc(room);
      b[i].buffer_type = MYSQL_TYPE_BLOB;
      b[i].buffer = bufs[i];
      b[i].buffer_length = room;
    }
  }
  int ok = mysql_stmt_bind_result(s, b) == 0;
  int rc = 0;
  while (ok && ((rc = mysql_stmt_fetch(s)) == 0 || rc == MYSQL_DATA_TRUNCATED)) {
    for (unsigned i = 0; i < n; ++i)
      if (!nulls[i]) *bytes += bufs[i] ? lens[i] : 8;
    ++*rows;
  }
  if (ok && rc != MYSQL_NO_DATA) ok = 0;
  if (!ok) fail(m, s);
  for (unsigned i = 0; i < n; ++i) free(bufs[i]);
  free(b), free(ints), free(bufs), free(lens), free(nulls);
  mysql_free_result(meta);
  mysql_stmt_close(s);
  return ok;
}

int main(int argc, char** argv) {
  const int text = argc == 4 && strcmp(argv[1], "--text") == 0;
  if (argc != 3 && !text) {
    fprintf(stderr, "usage: mysql_read_floor [--text] DATABASE SQL\n");
    return 2;
  }
  const char* database = argv[argc - 2];
  const char* sql = argv[argc - 1];
  const char* host = getenv("QUORSQL_TEST_MYSQL_HOST");
  const char* port = getenv("QUORSQL_TEST_MYSQL_PORT");
  const char* user = getenv("QUORSQL_TEST_MYSQL_USER");
  const char* password = getenv("QUORSQL_TEST_MYSQL_PASSWORD");
  if (!host || !port || !user || !password) {
    fprintf(stderr, "mysql_read_floor: the QUORSQL_TEST_MYSQL_* variables are not set\n");
    return 2;
  }
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  MYSQL* m = mysql_init(NULL);
  if (!mysql_real_connect(m, host, user, password, database, (unsigned)atoi(port), NULL, 0)) {
    fprintf(stderr, "%s\n", mysql_error(m));
    return 1;
  }
  unsigned long rows = 0, bytes = 0;
  const int ok = text ? read_text(m, sql, &rows, &bytes) : read_prepared(m, sql, &rows, &bytes);
  mysql_close(m);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (!ok) return 1;
  printf("seconds=%.3f rows=%lu bytes=%lu\n",
         (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9, rows, bytes);
  return 0;
}

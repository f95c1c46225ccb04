/* The floors under execute_query on PostgreSQL: the same statement read
 * through libpq alone, every value touched and nothing kept, so its time
 * beside `psql -At > file` shows what is left for the cell texts and the
 * result cache. By default the rows come one at a time (the extended
 * protocol in single-row mode, as the program reads a statement COPY cannot
 * run); with --copy-binary as one COPY (...) TO STDOUT (FORMAT binary)
 * stream, as the program reads a statement whose every column has a binary
 * text. Prints the seconds from connecting to the last row, the rows and
 * the bytes read (of the values; with --copy-binary, of the stream).
 *
 *   pg_read_floor [--copy-binary] "SELECT ..."   (connects with the PG* variables)
 */
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Rows of the binary stream: a 19-byte header, then one message a row. */
static int read_copy_binary(PGconn* c, const char* sql, unsigned long* rows, unsigned long* bytes) {
  const size_t n = strlen(sql);
  char* copy = malloc(n + 64);
  if (copy == NULL) return 0;
  snprintf(copy, n + 64, "COPY (%s\n) TO STDOUT (FORMAT binary)", sql);
  PGresult* head = PQexec(c, copy);
  free(copy);
  const int ok = PQresultStatus(head) == PGRES_COPY_OUT;
  PQclear(head);
  if (!ok) return 0;
  char* buf = NULL;
  int len;
  int first = 1;
  while ((len = PQgetCopyData(c, &buf, 0)) > 0) {
    /* The trailer is a message of two bytes; the header comes with the first row. */
    if (len > 2) ++*rows;
    *bytes += (unsigned long)len - (first ? 19u : 0u);
    first = 0;
    PQfreemem(buf);
  }
  int failed = len != -1;
  PGresult* r;
  while ((r = PQgetResult(c)) != NULL) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK) failed = 1;
    PQclear(r);
  }
  return !failed;
}

int main(int argc, char** argv) {
  const int copy_binary = argc == 3 && strcmp(argv[1], "--copy-binary") == 0;
  if (argc != 2 && !copy_binary) {
    fprintf(stderr, "usage: pg_read_floor [--copy-binary] SQL\n");
    return 2;
  }
  const char* sql = argv[argc - 1];
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  PGconn* c = PQconnectdb("");
  if (PQstatus(c) != CONNECTION_OK) {
    fprintf(stderr, "%s", PQerrorMessage(c));
    return 1;
  }
  unsigned long rows = 0, bytes = 0;
  int failed = 0;
  if (copy_binary) {
    failed = !read_copy_binary(c, sql, &rows, &bytes);
    if (failed) fprintf(stderr, "%s", PQerrorMessage(c));
  } else {
    if (!PQsendQueryParams(c, sql, 0, NULL, NULL, NULL, NULL, 0) || !PQsetSingleRowMode(c)) {
      fprintf(stderr, "%s", PQerrorMessage(c));
      return 1;
    }
    PGresult* r;
    while ((r = PQgetResult(c)) != NULL) {
      if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
        ++rows;
        for (int f = 0, n = PQnfields(r); f < n; ++f)
          if (!PQgetisnull(r, 0, f)) bytes += (unsigned long)PQgetlength(r, 0, f);
      } else if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        fprintf(stderr, "%s", PQresultErrorMessage(r));
        failed = 1;
      }
      PQclear(r);
    }
  }
  PQfinish(c);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (failed) return 1;
  printf("seconds=%.3f rows=%lu bytes=%lu\n",
         (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9, rows, bytes);
  return 0;
}

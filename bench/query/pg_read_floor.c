/* The floor under execute_query on PostgreSQL: the same statement read
 * through libpq as the program reads it (the extended protocol, rows one at
 * a time), every value touched and nothing kept, so its time beside
 * `psql -At > file` shows what is left for the cell texts and the result
 * cache. Prints the seconds from connecting to the last row.
 *
 *   pg_read_floor "SELECT ..."   (connects with the PG* variables)
 */
#include <libpq-fe.h>
#include <stdio.h>
#include <time.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: pg_read_floor SQL\n");
    return 2;
  }
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  PGconn* c = PQconnectdb("");
  if (PQstatus(c) != CONNECTION_OK) {
    fprintf(stderr, "%s", PQerrorMessage(c));
    return 1;
  }
  if (!PQsendQueryParams(c, argv[1], 0, NULL, NULL, NULL, NULL, 0) || !PQsetSingleRowMode(c)) {
    fprintf(stderr, "%s", PQerrorMessage(c));
    return 1;
  }
  unsigned long rows = 0, bytes = 0;
  int failed = 0;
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
  PQfinish(c);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (failed) return 1;
  printf("seconds=%.3f rows=%lu bytes=%lu\n",
         (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9, rows, bytes);
  return 0;
}

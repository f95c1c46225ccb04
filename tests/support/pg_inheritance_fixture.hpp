// A PostgreSQL schema whose rows live in the tables below the ones a user
// picks: `pay` holds none itself (two inheriting tables take them through
// DO INSTEAD rules, and a third rule writes to `event_log`), `meas` is
// partitioned by range with a list-partitioned partition inside.
#pragma once

namespace quorsql::test {

constexpr const char* kPgInheritanceFixture = R"sql(
CREATE TABLE event_log (note text);
CREATE TABLE pay (id int, amount numeric(6,2), at date);
CREATE TABLE pay_a (CHECK (at < '2020-02-01')) INHERITS (pay);
CREATE TABLE pay_b (CHECK (at >= '2020-02-01')) INHERITS (pay);
CREATE RULE pay_to_a AS ON INSERT TO pay WHERE new.at < '2020-02-01' DO INSTEAD INSERT INTO pay_a VALUES (new.*);
CREATE RULE pay_to_b AS ON INSERT TO pay WHERE new.at >= '2020-02-01' DO INSTEAD INSERT INTO pay_b VALUES (new.*);
CREATE RULE pay_logged AS ON DELETE TO pay DO ALSO INSERT INTO event_log VALUES ('deleted ' || old.id);
INSERT INTO pay VALUES (1, 1.50, '2020-01-05'), (2, 2.50, '2020-02-07'), (3, 3.50, '2020-02-09');
CREATE TABLE meas (id int, at date, v text) PARTITION BY RANGE (at);
CREATE TABLE meas_2020 PARTITION OF meas FOR VALUES FROM ('2020-01-01') TO ('2021-01-01') PARTITION BY LIST (v);
CREATE TABLE meas_2020_x PARTITION OF meas_2020 FOR VALUES IN ('x');
CREATE TABLE meas_2020_y PARTITION OF meas_2020 DEFAULT;
CREATE TABLE meas_2021 PARTITION OF meas FOR VALUES FROM ('2021-01-01') TO ('2022-01-01');
INSERT INTO meas VALUES (1, '2020-03-01', 'x'), (2, '2020-04-01', 'z'), (3, '2021-05-01', 'y');
)sql";

// Where each row of the fixture sits, and the rules `pay` has.
constexpr const char* kPgInheritanceRows =
    "SELECT (SELECT string_agg(tableoid::regclass || ':' || id || ':' || amount, ',' ORDER BY id) "
    "FROM pay) || ' ' || (SELECT string_agg(tableoid::regclass || ':' || id || ':' || v, ',' "
    "ORDER BY id) FROM meas) || ' ' || (SELECT string_agg(rulename, ',' ORDER BY rulename) FROM "
    "pg_rules WHERE tablename = 'pay')";

}  // namespace quorsql::test

<?php
// --- statements -------------------------------------------------------------

function quor_memory_limit_bytes()
{
    $v = trim((string)ini_get('memory_limit'));
    if ($v === '' || $v === '-1') {
        return 0;
    }
    $n = (float)$v;
    switch (strtoupper(substr($v, -1))) {
        case 'G':
            $n *= 1024 * 1024 * 1024;
            break;
        case 'M':
            $n *= 1024 * 1024;
            break;
        case 'K':
            $n *= 1024;
            break;
    }
    return (int)$n;
}

// Stops the first connection's statement from a second one, so that an
// abandoned unbuffered result does not stream to its end before close.
function quor_kill_query($c, $creds)
{
    $k = mysqli_init();
    if ($k === false) {
        return;
    }
    if (@$k->real_connect($creds['host'], $creds['user'], $creds['pass'], '', $creds['port'])) {
        @$k->query('KILL QUERY ' . (int)$c->thread_id);
        $k->close();
    }
}

// A BIT value (raw big-endian bytes) as its decimal number, for any width.
function quor_bit_decimal($bytes)
{
    $digits = array(0);
    $len = strlen($bytes);
    for ($i = 0; $i < $len; $i++) {
        $carry = ord($bytes[$i]);
        for ($j = 0; $j < count($digits); $j++) {
            $v = $digits[$j] * 256 + $carry;
            $digits[$j] = $v % 10;
            $carry = intdiv($v, 10);
        }
        while ($carry > 0) {
            $digits[] = $carry % 10;
            $carry = intdiv($carry, 10);
        }
    }
    return implode('', array_reverse($digits));
}

// The rows of `$chunk`, the last of them row `$n`, added to the reply's
// list of rows (`$serialized`: as one group of serialized rows).
function quor_add_rows($out, $chunk, $n, $serialized)
{
    $count = count($chunk);
    if ($count === 0) {
        return;
    }
    if ($serialized) {
        $out->add(serialize($chunk));
        return;
    }
    $text = json_encode($chunk, QUOR_JSON_FLAGS);
    if (!is_string($text)) {
        // No reply rather than one short of these rows.
        exit;
    }
    // The list's own brackets become a comma that parts it from the rows
    // before, or a space, changed in place: no copy of the rows is made.
    $text[0] = $n > $count ? ',' : ' ';
    $text[strlen($text) - 1] = ' ';
    $out->add($text);
}

// `$head` opens the reply object of a whole reply (its nonce); a batch's
// entries have none. With `$out` a QuorPieces, a result set is sent as it is
// read and the answer is a QuorRawJson without text; every other answer
// (a failure, a statement without rows) is left to the caller to send.
function quor_run_one($c, $sql, $creds, $max_rows, $max_ms, $start, $head = '', $out = null)
{
    if (!$c->real_query($sql)) {
        return quor_db_error($c);
    }
    if ($c->field_count === 0) {
        return array('ok' => true, 'affected' => (int)$c->affected_rows, 'insert_id' => (int)$c->insert_id);
    }
    $res = $c->use_result();
    if ($res === false) {
        return quor_db_error($c);
    }
    $columns = array();
    $types = array();
    $flags = array();
    $charsets = array();
    $lengths = array();
    $decimals = array();
    $binary = array();
    $bit = array();
    foreach ($res->fetch_fields() as $f) {
        $columns[] = $f->name;
        $types[] = (int)$f->type;
        // What the client needs besides the number to name the type as a
        // direct connection does (UNSIGNED, binary, ENUM, SET, BOOLEAN).
        $flags[] = (int)$f->flags;
        $charsets[] = (int)$f->charsetnr;
        $lengths[] = (int)$f->length;
        // A FLOAT's text keeps every digit only where its scale is fixed.
        $decimals[] = (int)$f->decimals;
        $binary[] = ($f->type >= 249 && $f->type <= 254 && $f->charsetnr === 63) || $f->type === 255;
        $bit[] = $f->type === 16;
    }
    $serialized = $out !== null && $out->serialized;
    // Only the cells of these columns are rewritten: a row of plain text
    // goes as fetched, and so do bytes that go serialized.
    $special = array();
    foreach ($columns as $i => $unused) {
        if (($binary[$i] && !$serialized) || $bit[$i]) {
            $special[] = $i;
        }
    }
    $limit = quor_memory_limit_bytes();
    $budget = $limit > 0 ? (int)($limit * QUOR_MEMORY_SHARE) : 0;
    // Which columns carry bytes is said once, by column: a cell of such a
    // column is its Base64, every other cell is the server's text as it is.
    $streamed = $out !== null;
    if (!$streamed) {
        $out = new QuorText();
    }
    $facts = '"ok":true,"columns":' . json_encode($columns, QUOR_JSON_FLAGS) . ',"types":'
        . json_encode($types) . ',"flags":' . json_encode($flags) . ',"charsets":'
        . json_encode($charsets) . ',"lengths":' . json_encode($lengths) . ',"decimals":' . json_encode($decimals) . ',"binary":'
        . json_encode($binary);
    // JSON text holds no line break of its own, so one ends the facts.
    $out->add($serialized ? 'S{' . $head . $facts . "}\n" : '{' . $head . $facts . ',"rows":[');
    $n = 0;
    $truncated = null;
    // Rows are encoded up to QUOR_ROWS_AT_ONCE at a time, one json_encode
    // (or serialize) for the lot: the same rows as row by row, for a
    // fraction of the calls. Wide rows go sooner, so the rows held stay near
    // a piece's size.
    $chunk = array();
    $held = 0;
    $held_from = memory_get_usage();
    while (true) {
        $row = $res->fetch_row();
        if ($row === null || $row === false) {
            break;
        }
        // A row past the cap proves the result goes on; exactly max_rows rows
        // is a complete result.
        if ($n >= $max_rows) {
            $truncated = 'rows';
            break;
        }
        foreach ($special as $i) {
            if ($row[$i] === null) {
                continue;
            }
            if ($binary[$i]) {
                $row[$i] = base64_encode($row[$i]);
            } elseif (!ctype_digit($row[$i])) {
                // mysqlnd already sends BIT as its number; libmysqlclient sends the bytes.
                $row[$i] = quor_bit_decimal($row[$i]);
            }
        }
        $chunk[] = $row;
        $row = null;
        $n++;
        if (++$held === QUOR_ROWS_AT_ONCE || memory_get_usage() - $held_from > QUOR_PIECE_BYTES) {
            quor_add_rows($out, $chunk, $n, $serialized);
            $chunk = array();
            $held = 0;
            $held_from = memory_get_usage();
        }
        if (($n & 255) === 0) {
            if ($budget > 0 && memory_get_usage() > $budget) {
                $truncated = 'memory';
                break;
            }
            if ((microtime(true) - $start) * 1000 > $max_ms) {
                $truncated = 'time';
                break;
            }
        }
    }
    quor_add_rows($out, $chunk, $n, $serialized);
    $chunk = null;
    if ($truncated !== null) {
        quor_kill_query($c, $creds);
    } elseif ($c->errno !== 0) {
        // The stream broke off: half a result must not pass for a whole one.
        $error = quor_db_error($c);
        $res->free();
        if (!$streamed) {
            return $error;
        }
        // The rows sent are gone; the failure closes the reply instead.
        unset($error['ok']);
        $out->add(($serialized ? '{' : '],') . '"broken":' . json_encode($error, QUOR_JSON_FLAGS) . '}');
        return new QuorRawJson('', null);
    }
    $res->free();
    if ($serialized) {
        $out->add('{' . ($truncated !== null ? '"truncated":' . json_encode($truncated) : '') . '}');
        return new QuorRawJson('', $truncated);
    }
    $tail = ']';
    if ($truncated !== null) {
        $tail .= ',"truncated":' . json_encode($truncated);
    }
    $out->add($tail . '}');
    return new QuorRawJson($streamed ? '' : $out->text, $truncated);
}

// The failure of the last statement on `$c`, with the server's number and
// SQLSTATE, so the program can tell failures apart as on its own sessions.
function quor_db_error($c)
{
    return array('ok' => false, 'error' => $c->error, 'errno' => $c->errno, 'sqlstate' => (string)$c->sqlstate);
}

// A statement as the request carries it: its text, or, for bytes that are
// not UTF-8 (which JSON cannot carry), an object with their Base64.
function quor_sql($s)
{
    if (is_array($s) && isset($s['b64']) && is_string($s['b64'])) {
        $bytes = base64_decode($s['b64'], true);
        return $bytes === false ? '' : $bytes;
    }
    return is_string($s) ? $s : (string)$s;
}

// The answer of a statement whose warnings must each have one of the
// expected codes, one for each row it left out of those it was given (a
// skipped duplicate, say); else a failure, which stops the batch before its
// COMMIT, so the statement is looked at in the one run that keeps it.
function quor_expect_warnings($c, $one, $expect)
{
    $codes = isset($expect['codes']) && is_array($expect['codes']) ? array_map('intval', $expect['codes']) : array();
    $rows = isset($expect['rows']) ? (int)$expect['rows'] : 0;
    $left_out = $rows > $one['affected'] ? $rows - $one['affected'] : 0;
    $seen = 0;
    if ($c->warning_count > 0) {
        $res = $c->query('SHOW WARNINGS');
        if ($res === false) {
            return quor_db_error($c);
        }
        while (($w = $res->fetch_row()) !== null && $w !== false) {
            if (!in_array((int)$w[1], $codes, true)) {
                $res->free();
                return array('ok' => false, 'error' => $w[1] . ' ' . $w[2], 'errno' => 0);
            }
            $seen++;
        }
        $res->free();
    }
    if ($seen !== $left_out) {
        return array('ok' => false, 'error' => 'the statement\'s warnings could not all be read', 'errno' => 0);
    }
    return $one;
}

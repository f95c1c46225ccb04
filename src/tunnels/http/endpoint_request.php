<?php
// --- the request ------------------------------------------------------------

// PHP as this file wants it for the request: no error on the page and the
// limits chosen when the file was generated.
function quor_start_script()
{
    global $QUOR_TIME_LIMIT, $QUOR_MEMORY_LIMIT;
    @ini_set('display_errors', '0');
    // A refused request must look like any missing file, not like PHP.
    @header_remove('X-Powered-By');
    if ($QUOR_TIME_LIMIT !== '' && function_exists('set_time_limit')) {
        @set_time_limit((int)$QUOR_TIME_LIMIT);
    }
    if ($QUOR_MEMORY_LIMIT !== '') {
        @ini_set('memory_limit', $QUOR_MEMORY_LIMIT);
    }
}

function quor_ip_allowed($addr, $rules)
{
    if (count($rules) === 0) {
        return true;
    }
    foreach ($rules as $rule) {
        $slash = strpos($rule, '/');
        if ($slash === false) {
            if ($rule === $addr) {
                return true;
            }
            continue;
        }
        $net = ip2long(substr($rule, 0, $slash));
        $ip = ip2long($addr);
        $bits = (int)substr($rule, $slash + 1);
        if ($net === false || $ip === false || $bits < 0 || $bits > 32) {
            continue;
        }
        $mask = $bits === 0 ? 0 : ((0xFFFFFFFF << (32 - $bits)) & 0xFFFFFFFF);
        if (($ip & $mask) === ($net & $mask)) {
            return true;
        }
    }
    return false;
}

// The key of this file, once the host can run it and the client may use
// it; a bare 404 otherwise.
function quor_check_host()
{
    global $QUOR_KEY_HEX, $QUOR_ALLOW_IPS;
    if (!function_exists('openssl_decrypt') || !function_exists('mysqli_connect')) {
        quor_not_found();
    }
    if (!isset($_SERVER['REQUEST_METHOD']) || $_SERVER['REQUEST_METHOD'] !== 'POST') {
        quor_not_found();
    }
    if (!quor_ip_allowed(isset($_SERVER['REMOTE_ADDR']) ? (string)$_SERVER['REMOTE_ADDR'] : '', $QUOR_ALLOW_IPS)) {
        quor_not_found();
    }
    $key = (strlen($QUOR_KEY_HEX) === 64 && ctype_xdigit($QUOR_KEY_HEX)) ? hex2bin($QUOR_KEY_HEX) : false;
    if ($key === false || strlen($key) !== 32) {
        quor_not_found();
    }
    return $key;
}

// The request, opened under the key and read as an object of a protocol
// this file speaks; a bare 404 for anything else.
function quor_read_request($key)
{
    $body = file_get_contents('php://input');
    if ($body === false || $body === '') {
        quor_not_found();
    }
    $plain = quor_open($key, $body);
    $body = null;
    if ($plain === false) {
        quor_not_found();
    }
    $req = json_decode($plain, true);
    $plain = null;
    if (!is_array($req) || !isset($req['v']) || !is_numeric($req['v'])) {
        quor_not_found();
    }
    $v = (int)$req['v'];
    if ($v < 1 || $v > QUOR_PROTOCOL) {
        quor_not_found();
    }
    return $req;
}

// The request's nonce (null for a ping of an older program), once the
// request may run: stamped inside the clock window, recorded, and not seen
// before. Every other request is refused, and says why.
function quor_check_request($req, $op, $now, $key)
{
    global $QUOR_RECORD_DIR, $quor_reply_nonce;
    $v = (int)$req['v'];
    // 32 hex digits (16 random bytes of the client); anything else is no nonce.
    $nonce = (isset($req['nonce']) && is_string($req['nonce'])
        && strlen($req['nonce']) === 32 && ctype_xdigit($req['nonce']))
        ? strtolower($req['nonce']) : null;
    if ($op !== 'ping' && ($v < QUOR_NONCE_PROTOCOL || $nonce === null)) {
        quor_not_found();
    }
    $quor_reply_nonce = $nonce;

    $ts = isset($req['ts']) ? (int)$req['ts'] : 0;
    $in_window = abs($now - $ts) <= QUOR_CLOCK_SKEW;
    // Only a ping of an older program comes without a nonce; it runs nothing.
    // Requests that may write keep their outcome, for a client whose reply is lost.
    $seen = $nonce === null ? array('fresh', 0)
        : quor_record($nonce, $ts, $now, $in_window,
            $op === 'exec' || $op === 'batch', $key, $QUOR_RECORD_DIR);
    if (!$in_window) {
        quor_refuse('clock', 'Request timestamp outside allowed window', $now, $key);
    }
    if ($seen[0] === 'broken') {
        quor_refuse('record', 'The tunnel script cannot keep its record of requests '
            . ($QUOR_RECORD_DIR !== '' ? 'in ' . $QUOR_RECORD_DIR
                : 'beside it (' . __DIR__ . ') or in the host\'s temporary folder (' . sys_get_temp_dir() . ')')
            . ', so it runs none.', $now, $key);
    }
    // A ping runs nothing, so a new record need not hold it back.
    if ($seen[0] === 'before' && $op !== 'ping') {
        quor_refuse('before_record', 'Request refused: it was stamped before the tunnel script\'s record '
            . 'of requests began, so it did not run.', $now, $key,
            array('record_start' => $seen[1]));
    }
    if ($seen[0] !== 'fresh' && $seen[0] !== 'before') {
        quor_refuse('replay', 'Request refused: the tunnel script has already received this request '
            . 'once (a replay).', $now, $key);
    }
    return $nonce;
}

// The handshake: the protocol and the host's limits as they are in effect.
function quor_ping($now, $key)
{
    global $QUOR_TIME_LIMIT, $QUOR_MEMORY_LIMIT;
    quor_respond(array(
        'ok' => true,
        'protocol' => QUOR_PROTOCOL,
        'php' => PHP_VERSION,
        'mysqli' => function_exists('mysqli_connect'),
        'openssl' => function_exists('openssl_decrypt'),
        'max_execution_time' => (string)ini_get('max_execution_time'),
        'memory_limit' => (string)ini_get('memory_limit'),
        'post_max_size' => (string)ini_get('post_max_size'),
        'requested_time_limit' => $QUOR_TIME_LIMIT,
        'requested_memory_limit' => $QUOR_MEMORY_LIMIT,
        'server_time' => $now,
    ), $key);
}

// Answers a status request with the outcome of the request it asks after.
function quor_answer_status($req, $now, $max_ms, $key)
{
    global $QUOR_RECORD_DIR;
    $of = (isset($req['of']) && is_string($req['of']) && strlen($req['of']) === 32
        && ctype_xdigit($req['of'])) ? strtolower($req['of']) : null;
    if ($of === null) {
        quor_not_found();
    }
    quor_respond(quor_status($of, isset($req['of_ts']) ? (int)$req['of_ts'] : 0, $now,
        $max_ms, $key, $QUOR_RECORD_DIR), $key);
}

// Sends the reply of a request that writes once its outcome is kept: the
// reply without the statements' answers, which were kept as they ended.
function quor_finish(&$reply, $key)
{
    if (is_array($reply)) {
        $kept = $reply;
        if (array_key_exists('results', $kept)) {
            unset($kept['results']);
            $kept['results_kept'] = true;
        }
        quor_progress('end ' . quor_progress_answer($kept));
    } else {
        quor_progress('end ' . quor_progress_answer($reply));
    }
    quor_respond_var($reply, $key);
}

// The database account the request names.
function quor_credentials($req)
{
    return array(
        'host' => isset($req['host']) ? (string)$req['host'] : 'localhost',
        'user' => isset($req['user']) ? (string)$req['user'] : '',
        'pass' => isset($req['pass']) ? (string)$req['pass'] : '',
        'port' => isset($req['port']) ? (int)$req['port'] : 3306,
    );
}

// The session the request runs on, opened as the program's direct sessions
// are and carrying the state of earlier requests. A failure is the reply.
function quor_connect($req, $creds, $key)
{
    $db = isset($req['db']) ? (string)$req['db'] : '';

    mysqli_report(MYSQLI_REPORT_OFF);
    $c = mysqli_init();
    if ($c === false) {
        quor_not_found();
    }
    if (!@$c->real_connect($creds['host'], $creds['user'], $creds['pass'], $db, $creds['port'])) {
        // No SQLSTATE: mysqli does not keep the server's for a failed connect.
        $error = array('ok' => false, 'error' => (string)mysqli_connect_error(), 'errno' => (int)mysqli_connect_errno());
        quor_finish($error, $key);
    }
    @$c->set_charset('utf8mb4');
    // The session settings of the program's direct sessions, filled in from the
    // program's own statement when this file is generated: the same SQL mode
    // (literals escape with backslashes and must parse as written), UTC for
    // TIMESTAMP values and the same character set and collation, so a statement
    // answers here as it does on a direct connection.
    if (!$c->query(__QUOR_SESSION_STATEMENT__)) {
        $error = quor_db_error($c);
        $c->close();
        quor_finish($error, $key);
    }

    // The session's own opening statements, tried as a direct session tries
    // them: one the server refuses (a setting it does not know) is passed over.
    if (isset($req['init_try']) && is_array($req['init_try'])) {
        foreach ($req['init_try'] as $s) {
            $r = @$c->query(quor_sql($s));
            if ($r instanceof mysqli_result) {
                $r->free();
            }
        }
    }
    // The state the session carries from earlier requests (the database
    // chosen, the settings held): one that fails leaves the session other than
    // asked, so nothing runs and the request fails with the server's error.
    if (isset($req['init']) && is_array($req['init'])) {
        foreach ($req['init'] as $s) {
            $r = @$c->query(quor_sql($s));
            if ($r === false) {
                $error = quor_db_error($c);
                $c->close();
                quor_finish($error, $key);
            }
            if ($r instanceof mysqli_result) {
                $r->free();
            }
        }
    }
    return $c;
}

// Runs the one statement of a query or exec and sends its answer. The
// request is let go of first (`$req` ends null), so its memory is free for
// the rows.
function quor_run_statement($c, &$req, $creds, $nonce, $max_rows, $max_ms, $start, $key)
{
    $sql = isset($req['sql']) ? quor_sql($req['sql']) : '';
    // A client that reads rows as they come asks for the reply in pieces.
    $pieces = !empty($req['stream']) ? new QuorPieces($key, $nonce,
        isset($req['row_form']) && $req['row_form'] === 'serialized') : null;
    $req = null;
    $out = quor_run_one($c, $sql, $creds, $max_rows, $max_ms, $start,
        '"nonce":' . json_encode($nonce) . ',', $pieces);
    $c->close();
    if ($pieces !== null && $out instanceof QuorRawJson) {
        $pieces->send(true);
        exit;
    }
    quor_progress('r ' . quor_progress_answer($out));
    quor_finish($out, $key);
}

// Runs the statements of a batch in order until one fails, one's rows are
// cut short or the time is up, and sends their answers. The request is let
// go of first, as for one statement.
function quor_run_batch($c, &$req, $creds, $max_rows, $max_ms, $start, $key)
{
    $batch = (isset($req['batch']) && is_array($req['batch'])) ? $req['batch'] : array();
    $req = null;
    $out = array('ok' => true, 'results' => array());
    $ran = 0;
    foreach ($batch as $s) {
        if ($ran > 0 && (microtime(true) - $start) * 1000 > $max_ms) {
            $out['stopped'] = 'time';
            break;
        }
        $expect = null;
        if (is_array($s) && array_key_exists('sql', $s)) {
            $expect = isset($s['expect']) && is_array($s['expect']) ? $s['expect'] : null;
            $s = $s['sql'];
        }
        $one = quor_run_one($c, quor_sql($s), $creds, $max_rows, $max_ms, $start);
        if ($expect !== null && is_array($one) && $one['ok'] === true) {
            $one = quor_expect_warnings($c, $one, $expect);
        }
        $ran++;
        quor_progress('r ' . quor_progress_answer($one));
        $stop = $one instanceof QuorRawJson
            ? $one->truncated !== null
            : $one['ok'] !== true;
        $out['results'][] = $one;
        $one = null;
        if ($stop) {
            break;
        }
    }
    $batch = null;
    $c->close();
    quor_finish($out, $key);
}

// One request: read and check it, answer a ping or a status request, or
// open the session and run the statements. Every step that answers stops
// the script; a request of no known kind is a missing page.
function quor_main()
{
    // The one reading of the clock: the window, the record and its pruning all
    // judge a request by the same second, however long it waits for the lock.
    $now = time();
    quor_start_script();
    $key = quor_check_host();
    $req = quor_read_request($key);
    $op = isset($req['op']) ? (string)$req['op'] : '';
    $nonce = quor_check_request($req, $op, $now, $key);
    if ($op === 'ping') {
        quor_ping($now, $key);
    }

    $max_rows = (isset($req['max_rows']) && (int)$req['max_rows'] > 0) ? (int)$req['max_rows'] : QUOR_DEFAULT_MAX_ROWS;
    $max_ms = (isset($req['max_ms']) && (int)$req['max_ms'] > 0) ? (int)$req['max_ms'] : QUOR_DEFAULT_MAX_MS;
    if ($op === 'status') {
        quor_answer_status($req, $now, $max_ms, $key);
    }

    $creds = quor_credentials($req);
    $c = quor_connect($req, $creds, $key);
    $start = microtime(true);
    if ($op === 'query' || $op === 'exec') {
        quor_run_statement($c, $req, $creds, $nonce, $max_rows, $max_ms, $start, $key);
    }
    if ($op === 'batch') {
        quor_run_batch($c, $req, $creds, $max_rows, $max_ms, $start, $key);
    }
    $c->close();
    quor_not_found();
}

quor_main();

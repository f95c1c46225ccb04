<?php

// --- the request ------------------------------------------------------------

// The PHP limits this file asks for (its settings at the top), set before
// anything of the request is read.
function quor_set_limits($time_limit, $memory_limit)
{
    @ini_set('display_errors', '0');
    // A refused request must look like any missing file, not like PHP.
    @header_remove('X-Powered-By');
    if ($time_limit !== '' && function_exists('set_time_limit')) {
        @set_time_limit((int)$time_limit);
    }
    if ($memory_limit !== '') {
        @ini_set('memory_limit', $memory_limit);
    }
}

// The key and the request it opens, decoded; anything that is not a
// request of this protocol under this file's key gets the bare 404.
function quor_read_request($key_hex, $allow_ips)
{
    if (!function_exists('openssl_decrypt') || !function_exists('mysqli_connect')) {
        quor_not_found();
    }
    if (!isset($_SERVER['REQUEST_METHOD']) || $_SERVER['REQUEST_METHOD'] !== 'POST') {
        quor_not_found();
    }
    if (!quor_ip_allowed(isset($_SERVER['REMOTE_ADDR']) ? (string)$_SERVER['REMOTE_ADDR'] : '', $allow_ips)) {
        quor_not_found();
    }
    $quor_key = (strlen($key_hex) === 64 && ctype_xdigit($key_hex)) ? hex2bin($key_hex) : false;
    if ($quor_key === false || strlen($quor_key) !== 32) {
        quor_not_found();
    }
    $quor_body = file_get_contents('php://input');
    if ($quor_body === false || $quor_body === '') {
        quor_not_found();
    }
    $quor_plain = quor_open($quor_key, $quor_body);
    $quor_body = null;
    if ($quor_plain === false) {
        quor_not_found();
    }
    $quor_req = json_decode($quor_plain, true);
    $quor_plain = null;
    if (!is_array($quor_req) || !isset($quor_req['v']) || !is_numeric($quor_req['v'])) {
        quor_not_found();
    }
    $quor_v = (int)$quor_req['v'];
    if ($quor_v < 1 || $quor_v > QUOR_PROTOCOL) {
        quor_not_found();
    }
    return array($quor_key, $quor_req);
}

// The request's nonce, once the request is in the clock window and
// recorded as seen; a stale, replayed or unrecordable one is refused here,
// before anything runs. Null only for a ping of an older program.
function quor_check_request($quor_req, $quor_op, $quor_now, $quor_key, $record_dir)
{
    global $quor_reply_nonce;
    $quor_v = (int)$quor_req['v'];
    // 32 hex digits (16 random bytes of the client); anything else is no nonce.
    $quor_nonce = (isset($quor_req['nonce']) && is_string($quor_req['nonce'])
        && strlen($quor_req['nonce']) === 32 && ctype_xdigit($quor_req['nonce']))
        ? strtolower($quor_req['nonce']) : null;
    if ($quor_op !== 'ping' && ($quor_v < QUOR_NONCE_PROTOCOL || $quor_nonce === null)) {
        quor_not_found();
    }
    $quor_reply_nonce = $quor_nonce;

    $quor_ts = isset($quor_req['ts']) ? (int)$quor_req['ts'] : 0;
    $quor_in_window = abs($quor_now - $quor_ts) <= QUOR_CLOCK_SKEW;
    // Only a ping of an older program comes without a nonce; it runs nothing.
    // Requests that may write keep their outcome, for a client whose reply
    // is lost; a batch the client marks as reads keeps none.
    $quor_track = $quor_op === 'exec' || ($quor_op === 'batch' && empty($quor_req['read']));
    // The copy of this script the client sealed the request for ('' when it
    // names none); a ping and a status request run nothing and need none.
    $quor_named = (string)quor_hex_member($quor_req, 'record');
    $quor_seen = $quor_nonce === null ? array('fresh', 0)
        : quor_record($quor_nonce, $quor_ts, $quor_now, $quor_in_window, $quor_track,
            $quor_op === 'ping' || $quor_op === 'status' ? false : $quor_named, $quor_key, $record_dir);
    if (!$quor_in_window) {
        quor_refuse('clock', 'Request timestamp outside allowed window', $quor_now, $quor_key);
    }
    if ($quor_seen[0] === 'broken') {
        quor_refuse('record', 'The tunnel script cannot keep its record of requests '
            . ($record_dir !== '' ? 'in ' . $record_dir
                : 'beside it (' . __DIR__ . ') or in the host\'s temporary folder (' . sys_get_temp_dir() . ')')
            . ', so it runs none.', $quor_now, $quor_key);
    }
    // A ping runs nothing, so a new record need not hold it back.
    if ($quor_seen[0] === 'before' && $quor_op !== 'ping') {
        quor_refuse('before_record', 'Request refused: it was stamped before the tunnel script\'s record '
            . 'of requests began, so it did not run.', $quor_now, $quor_key,
            array('record_start' => $quor_seen[1]));
    }
    if ($quor_seen[0] === 'elsewhere') {
        quor_refuse('elsewhere', 'Request refused: it was sealed for another copy of the tunnel script '
            . '(another folder or web server at this address), so it did not run.', $quor_now, $quor_key);
    }
    if ($quor_seen[0] === 'unnamed') {
        quor_refuse('unnamed', 'Request refused: it was sealed for no copy of the tunnel script, and '
            . 'only a request sealed for this copy runs here, so it did not run.', $quor_now, $quor_key);
    }
    // A status request runs nothing and answers the same however often it
    // comes: a gateway that sends it twice must not hide a lost outcome.
    $quor_repeatable = $quor_op === 'status' && $quor_seen[0] === 'seen';
    if ($quor_seen[0] !== 'fresh' && $quor_seen[0] !== 'before' && !$quor_repeatable) {
        quor_refuse('replay', 'Request refused: the tunnel script has already received this request '
            . 'once (a replay).', $quor_now, $quor_key);
    }
    return $quor_nonce;
}

// Answers a ping: what this host offers and the limits it runs under.
function quor_ping($quor_now, $quor_key, $time_limit, $memory_limit)
{
    quor_respond(array(
        'ok' => true,
        'protocol' => QUOR_PROTOCOL,
        'php' => PHP_VERSION,
        'mysqli' => function_exists('mysqli_connect'),
        'openssl' => function_exists('openssl_decrypt'),
        'max_execution_time' => (string)ini_get('max_execution_time'),
        'memory_limit' => (string)ini_get('memory_limit'),
        'post_max_size' => (string)ini_get('post_max_size'),
        'requested_time_limit' => $time_limit,
        'requested_memory_limit' => $memory_limit,
        'server_time' => $quor_now,
    ), $quor_key);
}

// The member `$name` of the request when it is 32 hex digits, else null.
function quor_hex_member($quor_req, $name)
{
    return isset($quor_req[$name]) && is_string($quor_req[$name]) && strlen($quor_req[$name]) === 32
        && ctype_xdigit($quor_req[$name]) ? strtolower($quor_req[$name]) : null;
}

// Answers a status request: the outcome of the request it names.
function quor_answer_status($quor_req, $quor_now, $quor_max_ms, $quor_key, $record_dir)
{
    $quor_of = (isset($quor_req['of']) && is_string($quor_req['of']) && strlen($quor_req['of']) === 32
        && ctype_xdigit($quor_req['of'])) ? strtolower($quor_req['of']) : null;
    if ($quor_of === null) {
        quor_not_found();
    }
    quor_respond(quor_status($quor_of, isset($quor_req['of_ts']) ? (int)$quor_req['of_ts'] : 0,
        quor_hex_member($quor_req, 'of_record'), $quor_now, $quor_max_ms, $quor_key, $record_dir), $quor_key);
}

// The database credentials, which come inside every request.
function quor_request_creds($quor_req)
{
    return array(
        'host' => isset($quor_req['host']) ? (string)$quor_req['host'] : 'localhost',
        'user' => isset($quor_req['user']) ? (string)$quor_req['user'] : '',
        'pass' => isset($quor_req['pass']) ? (string)$quor_req['pass'] : '',
        'port' => isset($quor_req['port']) ? (int)$quor_req['port'] : 3306,
    );
}

// The session the request runs on, set up as a direct session is and
// brought to the state the request carries; a failure on the way is the
// request's answer.
function quor_connect($quor_req, $quor_creds, $quor_key)
{
    $quor_db = isset($quor_req['db']) ? (string)$quor_req['db'] : '';

    mysqli_report(MYSQLI_REPORT_OFF);
    $quor_c = mysqli_init();
    if ($quor_c === false) {
        quor_not_found();
    }
    if (!@$quor_c->real_connect($quor_creds['host'], $quor_creds['user'], $quor_creds['pass'], $quor_db, $quor_creds['port'])) {
        // No SQLSTATE: mysqli does not keep the server's for a failed connect.
        $quor_error = array('ok' => false, 'error' => (string)mysqli_connect_error(), 'errno' => (int)mysqli_connect_errno());
        quor_finish($quor_error, $quor_key);
    }
    @$quor_c->set_charset('utf8mb4');
    // The session settings of the program's direct sessions, filled in from the
    // program's own statement when this file is generated: the same SQL mode
    // (literals escape with backslashes and must parse as written), UTC for
    // TIMESTAMP values and the same character set and collation, so a statement
    // answers here as it does on a direct connection.
    if (!$quor_c->query(__QUOR_SESSION_STATEMENT__)) {
        $quor_error = quor_db_error($quor_c);
        $quor_c->close();
        quor_finish($quor_error, $quor_key);
    }

    // The session's own opening statements, tried as a direct session tries
    // them: one the server refuses (a setting it does not know) is passed over.
    if (isset($quor_req['init_try']) && is_array($quor_req['init_try'])) {
        foreach ($quor_req['init_try'] as $quor_s) {
            $quor_r = @$quor_c->query(quor_sql($quor_s));
            if ($quor_r instanceof mysqli_result) {
                $quor_r->free();
            }
        }
    }
    // The state the session carries from earlier requests (the database
    // chosen, the settings held): one that fails leaves the session other than
    // asked, so nothing runs and the request fails with the server's error.
    if (isset($quor_req['init']) && is_array($quor_req['init'])) {
        foreach ($quor_req['init'] as $quor_s) {
            $quor_r = @$quor_c->query(quor_sql($quor_s));
            if ($quor_r === false) {
                $quor_error = quor_db_error($quor_c);
                $quor_c->close();
                quor_finish($quor_error, $quor_key);
            }
            if ($quor_r instanceof mysqli_result) {
                $quor_r->free();
            }
        }
    }
    return $quor_c;
}

// Runs a query's or an exec's one statement and sends its answer. The
// request is let go of (`$quor_req` set to null) once its statement is out.
function quor_run_statement($quor_c, &$quor_req, $quor_creds, $quor_max_rows, $quor_max_ms, $quor_start,
    $quor_key, $quor_nonce)
{
    $quor_sql = isset($quor_req['sql']) ? quor_sql($quor_req['sql']) : '';
    // A client that reads rows as they come asks for the reply in pieces.
    $quor_pieces = !empty($quor_req['stream']) ? new QuorPieces($quor_key, $quor_nonce,
        isset($quor_req['row_form']) && $quor_req['row_form'] === 'serialized') : null;
    $quor_req = null;
    $quor_out = quor_run_one($quor_c, $quor_sql, $quor_creds, $quor_max_rows, $quor_max_ms, $quor_start,
        '"nonce":' . json_encode($quor_nonce) . ',', $quor_pieces);
    $quor_c->close();
    if ($quor_pieces !== null && $quor_out instanceof QuorRawJson) {
        $quor_pieces->send(true);
        exit;
    }
    // Not kept: its reply is not kept either, so a lost one is asked after
    // as a statement that may or may not have run.
    quor_progress('r', $quor_out);
    quor_finish($quor_out, $quor_key);
}

// Runs a batch's statements in order until one fails, a result set is cut
// short or the time is up, and sends their answers. The request is let go
// of (`$quor_req` set to null) once its statements are out.
function quor_run_batch($quor_c, &$quor_req, $quor_creds, $quor_max_rows, $quor_max_ms, $quor_start, $quor_key)
{
    $quor_batch = (isset($quor_req['batch']) && is_array($quor_req['batch'])) ? $quor_req['batch'] : array();
    $quor_req = null;
    $quor_out = array('ok' => true, 'results' => array());
    $quor_ran = 0;
    foreach ($quor_batch as $quor_s) {
        if ($quor_ran > 0 && (microtime(true) - $quor_start) * 1000 > $quor_max_ms) {
            $quor_out['stopped'] = 'time';
            break;
        }
        $quor_expect = null;
        if (is_array($quor_s) && array_key_exists('sql', $quor_s)) {
            $quor_expect = isset($quor_s['expect']) && is_array($quor_s['expect']) ? $quor_s['expect'] : null;
            $quor_s = $quor_s['sql'];
        }
        $quor_one = quor_run_one($quor_c, quor_sql($quor_s), $quor_creds, $quor_max_rows, $quor_max_ms, $quor_start);
        if ($quor_expect !== null && is_array($quor_one) && $quor_one['ok'] === true) {
            $quor_one = quor_expect_warnings($quor_c, $quor_one, $quor_expect);
        }
        $quor_ran++;
        $quor_kept = quor_progress('r', $quor_one);
        $quor_stop = $quor_one instanceof QuorRawJson
            ? $quor_one->truncated !== null
            : $quor_one['ok'] !== true;
        $quor_out['results'][] = $quor_one;
        $quor_one = null;
        if ($quor_stop) {
            break;
        }
        // A statement run past an outcome that is not kept could not be
        // learned after a lost reply: the next one fails, not run.
        if (!$quor_kept && $quor_ran < count($quor_batch)) {
            $quor_out['results'][] = array('ok' => false, 'error' => 'Not run: the tunnel script could not '
                . 'keep the outcome of its request (the host\'s disk may be full), so it ran no more of it.',
                'errno' => 0);
            break;
        }
    }
    $quor_batch = null;
    $quor_c->close();
    quor_finish($quor_out, $quor_key);
}

// Handles the request in its steps: read and check it, answer a ping or a
// status request, or connect and run the statement or the batch. Each
// answer ends the script; what none of them takes gets the bare 404.
function quor_main()
{
    global $QUOR_KEY_HEX, $QUOR_ALLOW_IPS, $QUOR_TIME_LIMIT, $QUOR_MEMORY_LIMIT, $QUOR_RECORD_DIR;
    // The one reading of the clock: the window, the record and its pruning all
    // judge a request by the same second, however long it waits for the lock.
    $quor_now = time();
    quor_set_limits($QUOR_TIME_LIMIT, $QUOR_MEMORY_LIMIT);

    list($quor_key, $quor_req) = quor_read_request($QUOR_KEY_HEX, $QUOR_ALLOW_IPS);
    $quor_op = isset($quor_req['op']) ? (string)$quor_req['op'] : '';
    $quor_nonce = quor_check_request($quor_req, $quor_op, $quor_now, $quor_key, $QUOR_RECORD_DIR);

    if ($quor_op === 'ping') {
        quor_ping($quor_now, $quor_key, $QUOR_TIME_LIMIT, $QUOR_MEMORY_LIMIT);
    }

    $quor_max_rows = (isset($quor_req['max_rows']) && (int)$quor_req['max_rows'] > 0) ? (int)$quor_req['max_rows'] : QUOR_DEFAULT_MAX_ROWS;
    $quor_max_ms = (isset($quor_req['max_ms']) && (int)$quor_req['max_ms'] > 0) ? (int)$quor_req['max_ms'] : QUOR_DEFAULT_MAX_MS;

    if ($quor_op === 'status') {
        quor_answer_status($quor_req, $quor_now, $quor_max_ms, $quor_key, $QUOR_RECORD_DIR);
    }

    $quor_creds = quor_request_creds($quor_req);
    $quor_c = quor_connect($quor_req, $quor_creds, $quor_key);

    $quor_start = microtime(true);

    if ($quor_op === 'query' || $quor_op === 'exec') {
        quor_run_statement($quor_c, $quor_req, $quor_creds, $quor_max_rows, $quor_max_ms, $quor_start,
            $quor_key, $quor_nonce);
    }
    if ($quor_op === 'batch') {
        quor_run_batch($quor_c, $quor_req, $quor_creds, $quor_max_rows, $quor_max_ms, $quor_start, $quor_key);
    }

    $quor_c->close();
    quor_not_found();
}

quor_main();

<?php

// The user this script runs as: every part of the record must be its own.
function quor_uid()
{
    if (function_exists('posix_geteuid')) {
        return posix_geteuid();
    }
    $probe = @tempnam(sys_get_temp_dir(), 'quor_');
    if ($probe === false) {
        return false;
    }
    $uid = @fileowner($probe);
    @unlink($probe);
    return $uid;
}

// True for a path that is a real folder or file of `$uid` (no link).
function quor_own($path, $uid)
{
    clearstatcache(true, $path);
    return !is_link($path) && file_exists($path) && @fileowner($path) === $uid;
}

// The record's folder, made 0700 when missing; false when none can be had.
// A folder that exists but is a link or another user's is refused rather
// than passed over: falling back to another folder would bring back an old
// record that lacks the nonces seen meanwhile.
function quor_record_dir($setting, $key, $uid)
{
    $name = substr(hash('sha256', 'quor-record-dir:' . $key), 0, 32);
    $candidates = $setting !== ''
        ? array(rtrim($setting, '/\\'))
        : array(__DIR__ . DIRECTORY_SEPARATOR . '.quor_' . $name,
            rtrim((string)sys_get_temp_dir(), '/\\') . DIRECTORY_SEPARATOR . 'quor_' . $name);
    foreach ($candidates as $dir) {
        clearstatcache(true, $dir);
        if (!is_link($dir) && !file_exists($dir)) {
            if (@mkdir($dir, 0700)) {
                // For web servers that honour it; the name is the first guard.
                @file_put_contents($dir . DIRECTORY_SEPARATOR . '.htaccess',
                    "<IfModule mod_authz_core.c>\nRequire all denied\n</IfModule>\n"
                    . "<IfModule !mod_authz_core.c>\nOrder deny,allow\nDeny from all\n</IfModule>\n");
            } else {
                // A request beside this one may have made it first: then it
                // is the record's folder all the same, checked below.
                clearstatcache(true, $dir);
                if (is_link($dir) || !is_dir($dir)) {
                    continue;
                }
            }
        }
        if (!quor_own($dir, $uid) || !is_dir($dir)) {
            return false;
        }
        @chmod($dir, 0700);
        return $dir;
    }
    return false;
}

// Replaces `$path` by `$text` whole: a temporary file in the same folder,
// then a rename, so a failed write leaves the old record as it was.
function quor_replace_file($dir, $path, $text)
{
    $tmp = @tempnam($dir, 'quor_tmp_');
    if ($tmp === false) {
        return false;
    }
    // tempnam falls back to the system's folder, where a rename is no swap.
    if (realpath(dirname($tmp)) !== realpath($dir)) {
        @unlink($tmp);
        return false;
    }
    $f = @fopen($tmp, 'wb');
    $ok = $f !== false && fwrite($f, $text) === strlen($text) && fflush($f)
        && (!function_exists('fsync') || @fsync($f));
    if ($f !== false) {
        fclose($f);
    }
    if (!$ok || !@rename($tmp, $path)) {
        @unlink($tmp);
        return false;
    }
    return true;
}

// Opens and locks the record of requests seen (one lock file per key
// serialises every reading and writing of it) and answers what
// `$work($dir, $path, $uid)` answers, or `$broken` when no record can be had.
function quor_with_record($key, $setting, $work, $broken)
{
    $uid = quor_uid();
    $dir = $uid === false ? false : quor_record_dir($setting, $key, $uid);
    if ($dir === false) {
        return $broken;
    }
    $path = $dir . DIRECTORY_SEPARATOR . 'quor_seen_' . substr(hash('sha256', 'quor-seen:' . $key), 0, 24);
    $lock_path = $path . '.lock';
    clearstatcache(true, $lock_path);
    if (is_link($lock_path)) {
        return $broken;
    }
    $lock = @fopen($lock_path, 'c');
    if ($lock === false) {
        return $broken;
    }
    // The file opened must be the one checked, not a link put in between.
    $opened = fstat($lock);
    $named = @lstat($lock_path);
    if ($named === false || $opened['ino'] !== $named['ino'] || $opened['dev'] !== $named['dev']
        || $opened['uid'] !== $uid || !@flock($lock, LOCK_EX)) {
        fclose($lock);
        return $broken;
    }
    @chmod($lock_path, 0600);
    $result = $work($dir, $path, $uid);
    flock($lock, LOCK_UN);
    fclose($lock);
    return $result;
}

// The record as array(start, seen nonce => stamp, stale lines, id), or
// false when it cannot be read; start is null when there is no record. Its
// first line is "quor-record <start> <id>", each further line "<stamp>
// <nonce>" of a request seen; lines older than QUOR_NONCE_KEEP are stale.
// The id is drawn when the record begins: it names this copy of the script
// (each copy keeps a record of its own), so a request sealed for one copy
// is known elsewhere as not seen there.
function quor_record_read($path, $now, $uid)
{
    clearstatcache(true, $path);
    if (is_link($path)) {
        return false;
    }
    if (!file_exists($path)) {
        return array(null, array(), 0, null);
    }
    if (@fileowner($path) !== $uid) {
        return false;
    }
    $text = @file_get_contents($path);
    if ($text === false) {
        return false;
    }
    $lines = explode("\n", $text);
    $text = null;
    $head = explode(' ', trim((string)array_shift($lines)));
    if (count($head) !== 3 || $head[0] !== 'quor-record' || !ctype_digit($head[1])
        || strlen($head[2]) !== 32 || !ctype_xdigit($head[2])) {
        return array(null, array(), 0, null);
    }
    $seen = array();
    $stale = 0;
    foreach ($lines as $line) {
        $parts = explode(' ', trim($line));
        if (count($parts) !== 2 || !is_numeric($parts[0])) {
            continue;
        }
        if ($now - (int)$parts[0] <= QUOR_NONCE_KEEP) {
            $seen[$parts[1]] = (int)$parts[0];
        } else {
            $stale++;
        }
    }
    return array((int)$head[1], $seen, $stale, $head[2]);
}

// Adds the request `$nonce` stamped `$ts` to the record: appended as a line,
// or, for a new record and for one with many stale lines, the record
// written whole. False when it could not be kept.
function quor_record_add($dir, $path, $start, $id, $seen, $stale, $begun, $nonce, $ts, $now)
{
    if ($nonce !== null && !$begun && $stale < QUOR_RECORD_STALE_LINES) {
        $f = @fopen($path, 'ab');
        if ($f === false) {
            return false;
        }
        $line = $ts . ' ' . $nonce . "\n";
        $ok = fwrite($f, $line) === strlen($line) && fflush($f);
        fclose($f);
        return $ok;
    }
    if ($nonce !== null) {
        $seen[$nonce] = $ts;
    }
    $text = 'quor-record ' . $start . ' ' . $id . "\n";
    foreach ($seen as $n => $t) {
        $text .= $t . ' ' . $n . "\n";
    }
    return quor_replace_file($dir, $path, $text);
}

// Removes the outcomes of requests that can no longer be asked about: a
// lost reply is asked after within minutes, and what a request kept must
// not lie beside the script for longer than that.
function quor_prune_outcomes($dir, $seen, $now)
{
    foreach ((array)@glob($dir . DIRECTORY_SEPARATOR . 'quor_run_*') as $old) {
        $name = substr(basename($old), strlen('quor_run_'));
        clearstatcache(true, $old);
        if (!isset($seen[$name]) && !is_link($old) && @filemtime($old) < $now - QUOR_NONCE_KEEP) {
            @unlink($old);
        }
    }
}

// The file where a request that writes keeps its outcome: "run" before it
// runs anything, a line as each of its statements ends, then one with its
// reply (without the statements' answers). A write's count and id are
// kept as "a <affected> <insert_id>"; every other answer, and the reply,
// sealed with the key ("s <sealed>", "e <sealed>"), bound to the request
// and to its place, so nothing a statement read or said lies here in the
// clear. A line counts only whole (ended by its line break). The request
// holds the file locked while it runs, so one that is asked about is
// waited for, and one whose file is unlocked without a reply stopped on
// the host.
function quor_run_path($dir, $nonce)
{
    return $dir . DIRECTORY_SEPARATOR . 'quor_run_' . $nonce;
}

// The open outcome file of the request running, when it writes; once a
// line of it could not be written whole (a full disk) nothing more is
// written, so what it holds is only ever a true beginning of the outcome.
$quor_run = null;
$quor_run_key = null;
$quor_run_nonce = null;
$quor_run_lines = 0;
$quor_run_broken = false;

// The associated data a kept line is sealed under.
function quor_outcome_aad($nonce, $index)
{
    return 'quor-outcome:' . $nonce . ':' . $index;
}

function quor_seal_line($key, $aad, $text)
{
    $iv = random_bytes(12);
    $tag = '';
    $cipher = openssl_encrypt($text, 'aes-256-gcm', $key, OPENSSL_RAW_DATA, $iv, $tag, $aad, 16);
    if ($cipher === false || strlen($tag) !== 16) {
        return false;
    }
    return base64_encode($iv . $cipher . $tag);
}

function quor_open_line($key, $aad, $line)
{
    $packet = base64_decode($line, true);
    if ($packet === false || strlen($packet) < 29) {
        return false;
    }
    return openssl_decrypt(substr($packet, 12, -16), 'aes-256-gcm', $key, OPENSSL_RAW_DATA,
        substr($packet, 0, 12), substr($packet, -16), $aad);
}

// Looks `$nonce` up in the record of requests seen and, when the request
// may run (`$run`: its stamp is inside the clock window), records it first;
// a request that writes (`$track`) also gets its outcome file, made and
// locked before the record names it. `$named` is the copy of the script a
// request that runs statements was sealed for ('' for none), false for one
// that runs none (a ping, a status request). Answers array(status, start):
// status 'fresh' (recorded: the request may run), 'seen' (a replay),
// 'before' (stamped before the record began, so it may have run under a
// record since lost), 'elsewhere' (sealed for another copy), 'unnamed'
// (sealed for no copy: only one named runs, so a balancer's other copy
// never runs what this one may have), 'unstamped' (not in the window:
// nothing recorded) or 'broken' (no record can be kept: nothing may run).
function quor_record($nonce, $ts, $now, $run, $track, $named, $key, $setting)
{
    return quor_with_record($key, $setting, function ($dir, $path, $uid) use ($nonce, $ts, $now, $run, $track, $named, $key) {
        return quor_record_locked($dir, $path, $nonce, $ts, $now, $run, $track, $named, $uid, $key);
    }, array('broken', 0));
}

// The id of this copy's record, once known; every reply names it, so the
// client seals its next requests for this copy.
$quor_record_id = null;

function quor_record_locked($dir, $path, $nonce, $ts, $now, $run, $track, $named, $uid, $key)
{
    global $quor_run, $quor_run_key, $quor_run_nonce, $quor_record_id;
    $record = quor_record_read($path, $now, $uid);
    if ($record === false) {
        return array('broken', 0);
    }
    list($start, $seen, $stale, $id) = $record;
    // No record, or one that cannot be read: a new one begins, and is kept
    // at once so that the moment it began stays fixed. It begins as far
    // ahead as a stamp may be, since a request seen under the lost record
    // may be stamped up to that far ahead of this host's clock.
    $begun = $start === null;
    if ($begun) {
        $start = $now + QUOR_CLOCK_SKEW;
        $id = bin2hex(random_bytes(16));
    }
    $add = null;
    if (!$run) {
        $status = 'unstamped';
    } elseif ($ts < $start) {
        $status = 'before';
    } elseif ($named === '') {
        $status = 'unnamed';
    } elseif ($named !== false && $named !== $id) {
        // Sealed for another copy of this script, whose record this is not.
        $status = 'elsewhere';
    } elseif (isset($seen[$nonce])) {
        $status = 'seen';
    } else {
        $status = 'fresh';
        $add = $nonce;
        if ($track) {
            // A file already there belongs to a request of this nonce, or
            // to a status request that answered it will never run.
            $f = @fopen(quor_run_path($dir, $nonce), 'x');
            if ($f === false) {
                $status = 'seen';
                $add = null;
            } elseif (!@flock($f, LOCK_EX) || @fwrite($f, "run\n") !== 4 || !@fflush($f)) {
                // An outcome that cannot be kept from its first line
                // (a full disk) would make a write that runs look lost.
                fclose($f);
                @unlink(quor_run_path($dir, $nonce));
                return array('broken', $start);
            } else {
                @chmod(quor_run_path($dir, $nonce), 0600);
                $quor_run = $f;
                $quor_run_key = $key;
                $quor_run_nonce = $nonce;
            }
        }
    }
    if ($add !== null || $begun) {
        if (!quor_record_add($dir, $path, $start, $id, $seen, $stale, $begun, $add, $ts, $now)) {
            if ($quor_run !== null) {
                fclose($quor_run);
                $quor_run = null;
                @unlink(quor_run_path($dir, $nonce));
            }
            return array('broken', $start);
        }
    }
    if ($track) {
        quor_prune_outcomes($dir, $seen, $now);
    }
    $quor_record_id = $id;
    return array($status, $start);
}

// Keeps the answer of the running request's next statement (`$kind` 'r')
// or its reply ('e') as a line of its outcome (see quor_run_path). False
// when the line could not be kept whole: nothing more of it is then kept.
function quor_progress($kind, $answer)
{
    global $quor_run, $quor_run_key, $quor_run_nonce, $quor_run_lines, $quor_run_broken;
    if ($quor_run === null) {
        return true;
    }
    if ($quor_run_broken) {
        return false;
    }
    if ($kind === 'r' && is_array($answer) && count($answer) === 3 && $answer['ok'] === true
        && isset($answer['affected'], $answer['insert_id'])) {
        $line = 'a ' . (int)$answer['affected'] . ' ' . (int)$answer['insert_id'];
    } else {
        $sealed = quor_seal_line($quor_run_key, quor_outcome_aad($quor_run_nonce, $quor_run_lines),
            quor_progress_answer($answer));
        $line = $sealed === false ? false : ($kind === 'r' ? 's ' : 'e ') . $sealed;
    }
    $line .= "\n";
    if ($line === "\n" || @fwrite($quor_run, $line) !== strlen($line) || !@fflush($quor_run)) {
        $quor_run_broken = true;
        return false;
    }
    $quor_run_lines++;
    return true;
}

// A statement's answer as its outcome line keeps it: one too large to keep
// is kept as having ended, without its rows.
function quor_progress_answer($one)
{
    $json = quor_json($one);
    if ($json === false || strlen($json) > QUOR_OUTCOME_BYTES) {
        $json = json_encode(array('ok' => is_array($one) ? $one['ok'] === true : true, 'kept' => false));
    }
    return $json;
}

// The outcome of the request `$of` stamped `$of_ts`, for a client whose
// reply was lost: 'done' with the reply it had, 'died' with the answers of
// the statements that ended before the script stopped on the host,
// 'not_run' (and it never will: it is recorded as seen), 'running' while it
// still runs after `$wait_ms`, or 'unknown' with why.
function quor_status($of, $of_ts, $of_record, $now, $wait_ms, $key, $setting)
{
    $unknown = function ($why) {
        return array('ok' => true, 'outcome' => 'unknown', 'why' => $why);
    };
    $found = quor_with_record($key, $setting, function ($dir, $path, $uid) use ($of, $of_ts, $of_record, $now, $unknown) {
        $record = quor_record_read($path, $now, $uid);
        if ($record === false) {
            return $unknown('the record of requests cannot be read');
        }
        list($start, $seen, $stale, $id) = $record;
        // A record that began after the request was stamped (its folder
        // removed or emptied on the host) cannot tell what became of it.
        if ($start === null || $of_ts < $start) {
            return $unknown('the tunnel script\'s record of requests began anew since the request was '
                . 'sent (its folder was removed or emptied on the host)');
        }
        // A request sealed for another copy (behind a balancer, another
        // web server) never came here: this copy cannot tell its outcome.
        if ($of_record !== null && $of_record !== $id) {
            $other = $unknown('the status request reached another copy of the tunnel script than the request');
            $other['other_copy'] = true;
            return $other;
        }
        $file = quor_run_path($dir, $of);
        if (!isset($seen[$of])) {
            // Only a record that still keeps requests of its stamp tells it
            // never came.
            if ($now - $of_ts > QUOR_NONCE_KEEP) {
                return $unknown('the record of requests no longer keeps requests as old as this one');
            }
            $f = @fopen($file, 'x');
            if ($f === false) {
                return $unknown('the request\'s outcome file is in the way');
            }
            $ok = @fwrite($f, "none\n") === 5 && @fflush($f);
            fclose($f);
            // Recorded as seen it is refused should it still come; the file
            // only answers a later ask, so a full disk does not hide this.
            if (!$ok) {
                @unlink($file);
            }
            if (!quor_record_add($dir, $path, $start, $id, $seen, $stale, false, $of, $of_ts, $now)) {
                @unlink($file);
                return $unknown('the record of requests cannot be kept');
            }
            return array('ok' => true, 'outcome' => 'not_run');
        }
        clearstatcache(true, $file);
        $f = is_link($file) ? false : @fopen($file, 'rb');
        if ($f === false) {
            return $unknown('the request kept no outcome');
        }
        return $f;
    }, $unknown('the record of requests cannot be kept'));
    if (is_array($found)) {
        return $found;
    }
    // Waits for the request while it runs; it unlocks when it ends.
    $until = microtime(true) + $wait_ms / 1000;
    while (!@flock($found, LOCK_SH | LOCK_NB)) {
        if (microtime(true) > $until) {
            fclose($found);
            return array('ok' => true, 'outcome' => 'running');
        }
        usleep(100000);
    }
    $answers = array();
    $end = null;
    $index = 0;
    // Read up to the first line that is not whole or does not open: what
    // follows it cannot be told apart from what was never written.
    while ($end === null && ($line = fgets($found)) !== false && substr($line, -1) === "\n") {
        $line = substr($line, 0, -1);
        if ($line === 'none') {
            fclose($found);
            return array('ok' => true, 'outcome' => 'not_run');
        }
        if ($line === 'run') {
            continue;
        }
        $kind = substr($line, 0, 2);
        if ($kind === 'a ') {
            $parts = explode(' ', $line);
            if (count($parts) !== 3 || !ctype_digit($parts[1]) || !ctype_digit($parts[2])) {
                break;
            }
            $answers[] = new QuorRawJson('{"ok":true,"affected":' . $parts[1] . ',"insert_id":' . $parts[2] . '}');
        } elseif ($kind === 's ' || $kind === 'e ') {
            $text = quor_open_line($key, quor_outcome_aad($of, $index), substr($line, 2));
            if ($text === false) {
                break;
            }
            if ($kind === 's ') {
                $answers[] = new QuorRawJson($text);
            } else {
                $end = new QuorRawJson($text);
            }
        } else {
            break;
        }
        $index++;
    }
    fclose($found);
    if ($end === null) {
        return array('ok' => true, 'outcome' => 'died', 'results' => $answers);
    }
    // A batch's reply gets back the answers kept line by line.
    $reply = json_decode($end->text, true);
    if (is_array($reply) && !empty($reply['results_kept'])) {
        unset($reply['results_kept']);
        $reply['results'] = $answers;
        $end = $reply;
    }
    return array('ok' => true, 'outcome' => 'done', 'reply' => $end);
}

// Sends the reply of a request that writes once its outcome is kept: the
// reply without the statements' answers, which were kept as they ended.
function quor_finish(&$reply, $key)
{
    if (is_array($reply) && array_key_exists('results', $reply)) {
        $kept = $reply;
        unset($kept['results']);
        $kept['results_kept'] = true;
        quor_progress('e', $kept);
    } else {
        quor_progress('e', $reply);
    }
    quor_respond_var($reply, $key);
}

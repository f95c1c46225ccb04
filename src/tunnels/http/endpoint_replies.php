<?php
// --- replies ----------------------------------------------------------------

function quor_not_found()
{
    $proto = isset($_SERVER['SERVER_PROTOCOL']) ? $_SERVER['SERVER_PROTOCOL'] : 'HTTP/1.1';
    header($proto . ' 404 Not Found', true, 404);
    header('Content-Type: text/html; charset=UTF-8');
    echo '<!DOCTYPE html><html><head><title>404 Not Found</title></head>';
    echo '<body><h1>Not Found</h1></body></html>';
    exit;
}

// The plaintext of an envelope (nonce, ciphertext, tag), or false. The
// packet is released as soon as the ciphertext is cut out of it.
function quor_open($key, &$packet)
{
    if (!is_string($packet) || strlen($packet) < 29) {
        return false;
    }
    $nonce = substr($packet, 0, 12);
    $tag = substr($packet, -16);
    $cipher = substr($packet, 12, -16);
    $packet = null;
    return openssl_decrypt($cipher, 'aes-256-gcm', $key, OPENSSL_RAW_DATA, $nonce, $tag);
}

define('QUOR_JSON_FLAGS', JSON_INVALID_UTF8_SUBSTITUTE | JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE);

// JSON text that is already encoded: the whole reply of a result set,
// written row by row as the rows are read, so that its memory is what the
// guard measures and no second copy of the rows is ever made. `truncated`
// tells a batch why the rows stopped early (null when complete).
class QuorRawJson
{
    public $text;
    public $truncated;
    public function __construct($text, $truncated = null)
    {
        $this->text = $text;
        $this->truncated = $truncated;
    }
}

// Where a result set's JSON text goes: held whole for a reply sent at
// once, or sealed and sent piece by piece as the rows are read.
class QuorText
{
    public $text = '';
    public function add($s)
    {
        $this->text .= $s;
    }
}

// A streamed reply: its text cut into pieces of about QUOR_PIECE_BYTES,
// each sealed on its own and sent at once, so neither end holds more than
// one piece. The text is the reply's JSON, or, for a client that asks for
// rows serialized (`$serialized`), "S", the reply's JSON without its rows
// and a line break, each group of rows as serialize() writes it, and a JSON
// object with how the rows ended: cells go as the server sent them, with
// their lengths, so no byte of them is escaped or turned into Base64. A
// piece is its length (4 bytes, big-endian) and its envelope; the envelope
// is bound to the request's nonce, to its place in the reply and to whether
// it is the last, so no piece can be dropped, moved or taken from another
// reply unseen.
class QuorPieces
{
    public $serialized;
    private $key;
    private $nonce;
    private $buf = '';
    private $index = 0;
    public function __construct($key, $nonce, $serialized)
    {
        $this->key = $key;
        $this->nonce = $nonce;
        $this->serialized = $serialized;
    }
    public function add($s)
    {
        $this->buf .= $s;
        if (strlen($this->buf) >= QUOR_PIECE_BYTES) {
            $this->send(false);
        }
    }
    public function send($last)
    {
        if ($this->index === 0) {
            header('Content-Type: ' . QUOR_PIECES_TYPE);
            header('Cache-Control: no-store');
            // Proxies that hold a reply back until its end would undo the point.
            header('X-Accel-Buffering: no');
            @ini_set('zlib.output_compression', '0');
            while (ob_get_level() > 0) {
                @ob_end_flush();
            }
        }
        $iv = random_bytes(12);
        $tag = '';
        $aad = 'quor-piece:' . $this->nonce . ':' . $this->index . ':' . ($last ? 'last' : 'more');
        $cipher = openssl_encrypt($this->buf, 'aes-256-gcm', $this->key, OPENSSL_RAW_DATA, $iv, $tag, $aad, 16);
        $this->buf = '';
        if ($cipher === false || strlen($tag) !== 16) {
            // No last piece follows: the client reports the reply broken off.
            exit;
        }
        // One write of the whole piece: each echo is a send of its own.
        echo pack('N', 28 + strlen($cipher)) . $iv . $cipher . $tag;
        flush();
        $this->index++;
    }
}

function quor_json($v)
{
    if ($v instanceof QuorRawJson) {
        return $v->text;
    }
    if (is_array($v)) {
        $list = count($v) === 0 || array_keys($v) === range(0, count($v) - 1);
        $parts = array();
        foreach ($v as $k => $x) {
            $one = quor_json($x);
            if ($one === false) {
                return false;
            }
            $parts[] = $list ? $one : json_encode((string)$k, QUOR_JSON_FLAGS) . ':' . $one;
        }
        return $list ? '[' . implode(',', $parts) . ']' : '{' . implode(',', $parts) . '}';
    }
    return json_encode($v, QUOR_JSON_FLAGS);
}

// Seals and sends the reply, then stops. Rows, JSON text and ciphertext are
// never all held at once.
function quor_respond_var(&$reply, $key)
{
    global $quor_reply_nonce;
    if (is_array($reply) && $quor_reply_nonce !== null) {
        $reply['nonce'] = $quor_reply_nonce;
    }
    $json = quor_json($reply);
    $reply = null;
    if ($json === false) {
        quor_not_found();
    }
    $nonce = random_bytes(12);
    $tag = '';
    $cipher = openssl_encrypt($json, 'aes-256-gcm', $key, OPENSSL_RAW_DATA, $nonce, $tag, '', 16);
    $json = null;
    if ($cipher === false || strlen($tag) !== 16) {
        quor_not_found();
    }
    header('Content-Type: application/octet-stream');
    header('Content-Length: ' . (12 + strlen($cipher) + 16));
    echo $nonce;
    echo $cipher;
    echo $tag;
    exit;
}

function quor_respond($reply, $key)
{
    quor_respond_var($reply, $key);
}

// Answers a request that did not run, with the host's clock. Every refusal
// is padded to one length: without the key, a replayed request must not be
// told from a stale one, or the edge of the clock window could be found.
function quor_refuse($why, $error, $now, $key, $extra = array())
{
    global $quor_reply_nonce;
    $reply = array('ok' => false, 'error' => $error, 'errno' => 0, 'refused' => $why,
        'server_time' => $now) + $extra;
    $reply['pad'] = '';
    // Measured as it is sent, with the nonce that quor_respond_var adds.
    $len = strlen(quor_json($quor_reply_nonce === null ? $reply : $reply + array('nonce' => $quor_reply_nonce)));
    $size = QUOR_REFUSAL_BYTES;
    while ($size < $len) {
        $size += QUOR_REFUSAL_BYTES;
    }
    $reply['pad'] = str_repeat(' ', $size - $len);
    quor_respond_var($reply, $key);
}

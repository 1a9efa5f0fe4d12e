<?php
// Batch delivery for the launcher. The launcher POSTs the form field "files": a bzip2-compressed
// list of items joined by "*", each a client path ("\" between folders) followed by ".bz2". The
// reply is the listed .bz2 files of the served folder, back to back in list order. At the first
// item that cannot be delivered the reply ends with "Missing " and that item, which the launcher
// shows to the player as the path.
//
// The served folder is the folder this script stands in, or the folder named by the setting
// LAUNCHER_FILES_DIR (an environment variable; under PHP-FPM also a fastcgi_param or an env[]
// line of the pool). Nothing outside that folder is ever delivered: every item is resolved to
// its real path, which must lie inside the folder's real path, and must name a regular file
// whose every name has exactly the letter case given (also on case-insensitive file systems).

declare(strict_types=1);

// What one request may ask for: a launcher's batch lists at most 16,384 items in at most 1 MiB,
// and at most 18 MiB of streams plus one below 9 MiB; these limits lie far above that and far
// below what would let one small request occupy the server.
const LIST_BYTES_LIMIT = 4 << 20;
const ITEMS_LIMIT = 65536;
const REPLY_BYTES_LIMIT = 32 << 20;
// A reply names an item it refuses by at most this many bytes: a launcher's item (a path of
// under 4,095 bytes and ".bz2") is never cut, and a small request that lists one huge name
// gets no more than this back.
const ECHO_BYTES_LIMIT = 4100;

function shown_item(string $item): string
{
    return strlen($item) > ECHO_BYTES_LIMIT ? substr($item, 0, ECHO_BYTES_LIMIT) . '...' : $item;
}

function served_folder(): ?string
{
    $setting = $_SERVER['LAUNCHER_FILES_DIR'] ?? getenv('LAUNCHER_FILES_DIR');
    $folder = is_string($setting) && $setting !== '' ? $setting : __DIR__;
    $real = realpath($folder);
    return $real !== false && is_dir($real) ? rtrim($real, '/') : null;
}

function reply_text(int $status, string $text): void
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    echo $text;
}

// The bzip2 stream decompressed, or null when it is not one or grows past the limit: read a
// block at a time, so that a small body cannot unfold into gigabytes of memory.
function bounded_decompress(string $compressed, int $limit): ?string
{
    $path = tempnam(sys_get_temp_dir(), 'launcher-list-');
    if ($path === false || file_put_contents($path, $compressed) !== strlen($compressed)) {
        return null;
    }
    $stream = @bzopen($path, 'r');
    unlink($path);
    if ($stream === false) {
        return null;
    }
    $text = '';
    while (true) {
        $block = @bzread($stream, 65536);
        if ($block === false || bzerrno($stream) !== 0 || strlen($text) + strlen($block) > $limit) {
            bzclose($stream);
            return null;
        }
        if ($block === '') {
            break;
        }
        $text .= $block;
    }
    bzclose($stream);
    return $text;
}

// The request list, or null when the field is absent or not a bzip2-compressed list within the
// limits.
function request_items(): ?array
{
    $field = $_POST['files'] ?? null;
    if (!is_string($field) || $field === '') {
        return null;
    }
    $list = bounded_decompress($field, LIST_BYTES_LIMIT);
    if ($list === null || $list === '' || substr_count($list, '*') >= ITEMS_LIMIT) {
        return null;
    }
    return explode('*', $list);
}

// The files of the items up to the first that cannot be delivered (item => real path), that item
// (or null), and why the request must not be answered (or null): an item listed twice (one small
// request could otherwise ask for the same large stream without end), or more bytes than a batch
// can hold. Each item is resolved once; the folders' names are read once per request.
function planned_files(string $root, array $items): array
{
    $listings = [];
    $files = [];
    $seen = [];
    $bytes = 0;
    foreach ($items as $item) {
        $file = item_file($root, $item, $listings);
        if ($file === null) {
            return [$files, $item, null];
        }
        if (isset($seen[$file])) {
            return [$files, null, 'Bad request: ' . shown_item($item) . ' is listed twice.'];
        }
        $seen[$file] = true;
        $bytes += (int) filesize($file);
        if ($bytes > REPLY_BYTES_LIMIT) {
            return [$files, null, 'Bad request: the listed files hold more bytes than one batch may.'];
        }
        $files[] = [$item, $file];
    }
    return [$files, null, null];
}

// Whether the folder holds an entry of exactly this name. The names of a folder are read once
// per request: a case-insensitive file system would find "A.TXT" for "a.txt" by path alone.
function has_exact_name(string $folder, string $name, array &$listings): bool
{
    if (!isset($listings[$folder])) {
        $names = @scandir($folder);
        $listings[$folder] = $names === false ? [] : array_flip($names);
    }
    return isset($listings[$folder][$name]);
}

// The real path of the item's file inside the served folder, or null when it must not or
// cannot be delivered.
function item_file(string $root, string $item, array &$listings): ?string
{
    if (!str_ends_with($item, '.bz2') || strpbrk($item, ":\0") !== false) {
        return null;
    }
    if ($item[0] === '\\' || $item[0] === '/') {
        return null;
    }
    $path = $root;
    foreach (preg_split('#[\\\\/]#', $item) as $name) {
        if ($name === '' || $name === '.' || $name === '..') {
            return null;
        }
        if (!has_exact_name($path, $name, $listings)) {
            return null;
        }
        $path .= '/' . $name;
    }
    $real = realpath($path);
    if ($real === false || !str_starts_with($real, $root . '/') || !is_file($real)) {
        return null;
    }
    return $real;
}

function missing(string $item, bool $started): void
{
    if (!$started) {
        header('Content-Type: text/plain; charset=utf-8');
    }
    echo 'Missing ' . shown_item($item);
}

// The streams back to back, each copied from its file in reads of 256 KiB (memory stays bounded;
// a mapped copy would cost every processor a TLB flush per file), then "Missing" and the first
// item that cannot be delivered.
function deliver(array $files, ?string $missing_item): void
{
    $started = false;
    foreach ($files as [$item, $file]) {
        $handle = @fopen($file, 'rb');
        if ($handle === false) {
            missing($item, $started);
            return;
        }
        if (!$started) {
            header('Content-Type: application/x-bzip2');
            $started = true;
        }
        while (($chunk = fread($handle, 262144)) !== false && $chunk !== '') {
            echo $chunk;
        }
        fclose($handle);
    }
    if ($missing_item !== null) {
        missing($missing_item, $started);
    }
}

// Large batches go out as they are read: no output buffer of PHP (nginx holds at most 1 MiB).
while (ob_get_level() > 0) {
    ob_end_clean();
}
@ini_set('zlib.output_compression', '0');
header('X-Content-Type-Options: nosniff');
set_time_limit(0);

$root = served_folder();
if ($root === null) {
    reply_text(500, 'Server error: the folder of the update files does not exist.');
    exit;
}
$items = request_items();
if ($items === null) {
    reply_text(400, 'Bad request: the form field "files" must hold a bzip2-compressed list of '
        . 'files joined by "*", of at most ' . LIST_BYTES_LIMIT . ' bytes and '
        . ITEMS_LIMIT . ' items.');
    exit;
}
[$files, $missing_item, $refused] = planned_files($root, $items);
if ($refused !== null) {
    reply_text(400, $refused);
    exit;
}
deliver($files, $missing_item);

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

const CHUNK_BYTES = 1 << 20;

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

// The request list, or null when the field is absent or not a bzip2-compressed list.
function request_items(): ?array
{
    $field = $_POST['files'] ?? null;
    if (!is_string($field) || $field === '') {
        return null;
    }
    $list = bzdecompress($field);
    if (!is_string($list) || $list === '') {
        return null;
    }
    return explode('*', $list);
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

// Copies the open file to the reply in chunks, so that memory use does not grow with it.
function pass_through($handle): void
{
    while (!feof($handle)) {
        $chunk = fread($handle, CHUNK_BYTES);
        if ($chunk === false || $chunk === '') {
            break;
        }
        echo $chunk;
        flush();
    }
    fclose($handle);
}

function deliver(string $root, array $items): void
{
    $listings = [];
    $started = false;
    foreach ($items as $item) {
        $file = item_file($root, $item, $listings);
        $handle = $file === null ? false : @fopen($file, 'rb');
        if ($handle === false) {
            if (!$started) {
                header('Content-Type: text/plain; charset=utf-8');
            }
            echo 'Missing ' . $item;
            return;
        }
        if (!$started) {
            header('Content-Type: application/x-bzip2');
            $started = true;
        }
        pass_through($handle);
    }
}

// Large batches go out as they are read: no output buffer of PHP, none of nginx.
while (ob_get_level() > 0) {
    ob_end_clean();
}
@ini_set('zlib.output_compression', '0');
header('X-Accel-Buffering: no');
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
        . 'files joined by "*".');
    exit;
}
deliver($root, $items);

<?php
// Router of PHP's built-in server that serves the published streams with ranges, as nginx does:
//   php -S 127.0.0.1:8080 -t OUT_DIR server/range_router.php
// The launcher resumes a large file by asking the rest of its stream ("Range: bytes=N-" with
// "If-Range"), and takes chunks of a content store's pack by range; the built-in server alone
// answers a range with the whole file. Here a GET or HEAD of PATH.bz2, or of a store file
// (store/XX/<64 hex digits>.idx or .pack, as publish --store writes them), is served from the document root (a regular file inside it, else 404) with
// Accept-Ranges, ETag and Last-Modified. One range (bytes=N-, N-M, -M): 206; past the end: 416;
// several ranges, a malformed one, or an If-Range that is neither the ETag nor exactly the
// Last-Modified: 200 and the whole file. Everything else (files.xml, download.php) is left to
// the built-in server. tests/e2e/slow_router.php calls range_route() with a rate.
declare(strict_types=1);

/** The one range that $header asks of $total bytes: [first, last]; null for the whole file (no
 *  header, several ranges, a malformed one); false when it lies past the end. */
function range_of(?string $header, int $total): array|false|null
{
    if ($header === null || !preg_match('/^bytes=(\d*)-(\d*)$/i', trim($header), $m)
        || $m[1] . $m[2] === '') {
        return null;
    }
    $number = fn(string $digits): int =>
        strlen(ltrim($digits, '0')) > 18 ? PHP_INT_MAX : (int)$digits;
    if ($m[1] === '') {  // bytes=-M: the last M bytes
        $suffix = $number($m[2]);
        return $suffix > 0 && $total > 0 ? [max(0, $total - $suffix), $total - 1] : false;
    }
    $first = $number($m[1]);
    if ($m[2] === '') {
        $last = $total - 1;
    } elseif ($number($m[2]) < $first) {
        return null;  // invalid: the header is ignored
    } else {
        $last = min($number($m[2]), $total - 1);
    }
    return $first < $total ? [$first, $last] : false;
}

/** Whether $path names a file of the content store under the document root. */
function is_store_path(string $path): bool
{
    return preg_match('#^/store/[0-9a-f]{2}/[0-9a-f]{64}\.(idx|pack)$#', $path) === 1;
}

/** Serves a GET or HEAD of a stream (PATH.bz2) or a store file and returns true; returns false
 *  for any other request. $bytesPerSecond limits the pace of the body (0: as fast as it goes). */
function range_route(int $bytesPerSecond = 0): bool
{
    $method = $_SERVER['REQUEST_METHOD'];
    $path = rawurldecode((string)parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH));
    if (($method !== 'GET' && $method !== 'HEAD')
        || (!str_ends_with($path, '.bz2') && !is_store_path($path))) {
        return false;
    }
    // The built-in server logs only what it answers itself: the same line, with the range asked
    // and whether the reader left before the end (also when that ends the script).
    register_shutdown_function(fn() => error_log(sprintf(
        '%s:%s [%d]: %s %s%s%s', $_SERVER['REMOTE_ADDR'], $_SERVER['REMOTE_PORT'],
        http_response_code(), $method, $_SERVER['REQUEST_URI'],
        isset($_SERVER['HTTP_RANGE']) ? ' ' . $_SERVER['HTTP_RANGE'] : '',
        connection_aborted() ? ' (the reader left)' : '')));
    range_serve($method, $path, $bytesPerSecond);
    return true;
}

/** The reply to a GET or HEAD of the stream $path under the document root. */

function range_serve(string $method, string $path, int $bytesPerSecond): void
{
    $root = realpath($_SERVER['DOCUMENT_ROOT']);
    $file = realpath($root . $path);
    $handle = $file !== false && str_starts_with($file, $root . '/') && is_file($file)
        ? fopen($file, 'rb') : false;
    if ($handle === false) {
        http_response_code(404);
        echo 'Not found';
        return;
    }
    // Size, date and bytes of one and the same file, even when a publish replaces it now.
    ['size' => $total, 'mtime' => $mtime] = fstat($handle);
    $etag = sprintf('"%x-%x"', $mtime, $total);  // nginx's form
    $lastModified = gmdate('D, d M Y H:i:s', $mtime) . ' GMT';
    header('Content-Type: ' . (is_store_path($path) ? 'application/octet-stream'
                                                     : 'application/x-bzip2'));
    header('Accept-Ranges: bytes');
    header("ETag: $etag");
    header("Last-Modified: $lastModified");

    $ifRange = $_SERVER['HTTP_IF_RANGE'] ?? null;
    $current = $ifRange === null || $ifRange === $etag || $ifRange === $lastModified;
    $range = $current ? range_of($_SERVER['HTTP_RANGE'] ?? null, $total) : null;
    if ($range === false) {
        http_response_code(416);
        header("Content-Range: bytes */$total");
        header('Content-Length: 0');
        fclose($handle);
        return;
    }
    [$first, $last] = $range ?? [0, $total - 1];
    if ($range !== null) {
        http_response_code(206);
        header("Content-Range: bytes $first-$last/$total");
    }
    $left = $last - $first + 1;
    header("Content-Length: $left");
    if ($method === 'GET') {
        fseek($handle, $first);
        while ($left > 0 && !connection_aborted()) {
            $data = fread($handle, min(16384, $left));
            if ($data === false || $data === '') {
                break;
            }
            echo $data;
            flush();
            $left -= strlen($data);
            if ($bytesPerSecond > 0) {
                usleep(intdiv(strlen($data) * 1000000, $bytesPerSecond));
            }
        }
    }
    fclose($handle);
}

// Only as the router itself; a router that requires this file calls range_route() on its own.
if (PHP_SAPI === 'cli-server' && get_included_files()[0] === __FILE__) {
    return range_route();
}

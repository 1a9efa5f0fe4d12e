<?php
// Router of PHP's built-in server for tests that act while a download is under way: every
// static .bz2 file goes out slowly (SLOW_BYTES_PER_SECOND, default 262144, in 16 KiB writes);
// everything else (files.xml, download.php) is served as the server would without a router.
declare(strict_types=1);

$path = rawurldecode((string)parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH));
if (!str_ends_with($path, '.bz2')) {
    return false;
}
$root = realpath($_SERVER['DOCUMENT_ROOT']);
$file = realpath($root . $path);
if ($file === false || !str_starts_with($file, $root . '/') || !is_file($file)) {
    http_response_code(404);
    echo 'Not found';
    return true;
}

$rate = (int)(getenv('SLOW_BYTES_PER_SECOND') ?: 262144);
$chunk = 16384;
header('Content-Type: application/x-bzip2');
header('Content-Length: ' . filesize($file));
$handle = fopen($file, 'rb');
while (!feof($handle) && !connection_aborted()) {
    echo fread($handle, $chunk);
    flush();
    usleep(intdiv($chunk * 1000000, $rate));
}
fclose($handle);
return true;

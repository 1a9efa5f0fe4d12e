<?php
// Router of PHP's built-in server for tests that act while a download is under way: every
// static .bz2 file goes out slowly (SLOW_BYTES_PER_SECOND, default 262144, in 16 KiB writes)
// and answers ranges as server/range_router.php does; everything else (files.xml, download.php)
// is served as the server would without a router.
declare(strict_types=1);

require __DIR__ . '/../../server/range_router.php';

return range_route((int)(getenv('SLOW_BYTES_PER_SECOND') ?: 262144));

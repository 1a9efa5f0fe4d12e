"""The layout of deploy.py start --origins N: N origins, each nginx + PHP-FPM serving its own
copy of the published folder, behind HAProxy (health checks, the fewest requests in flight),
with Varnish in front as the edge cache of the GETs and HAProxy again taking the players' HTTPS:

  player --HTTPS--> HAProxy edge --> Varnish --> HAProxy balancer --HTTPS--> origin 1..N

Here every part runs on this machine, the origins on the ports after --listen's, Varnish and
the balancer after them; the filled files in the run folder are what each machine of a real
layout runs. deploy.py sync brings the origins' copies up to date from the publisher's folder:
new and changed streams first, then the signature and the list, then removals, and bans the
cached streams and lists at the edge in between, so that no player is ever offered a list that
names a stream the origins do not hold yet.

The functions take the deploy module as `d`: its errors, daemons and checks are the same."""

import json
import os
import pathlib
import re
import socket
import ssl
import subprocess
import urllib.parse

ORIGINS_NAME = "origins.internal"  # the name the origins' self-signed certificate carries
LIST_SECONDS = 10
EDGE_MEMORY = "256m"
SYSTEM_CA_FILE = "/etc/ssl/certs/ca-certificates.crt"
# The edge's access log: the player's address (HAProxy's X-Forwarded-For), the time, the
# request, the status, the bytes, the launcher's agent and whether the cache answered.
ACCESS_FORMAT = ('%{X-Forwarded-For}i - - %t "%r" %s %b "%{User-agent}i" '
                 '%{Varnish:handling}x')


def programs(d):
    found = {}
    for name, package in (("haproxy", "haproxy"), ("varnishd", "varnish"),
                          ("varnishadm", "varnish"), ("varnishncsa", "varnish"),
                          ("rsync", "rsync")):
        found[name] = d.find_program([name])
        if not found[name]:
            raise d.DeployError(f"{name} is not installed, which --origins needs: install the "
                                f"package {package} (apt-get install {package})")
    return found


def ports(d, listen, count):
    """The origins' ports, Varnish's and the balancer's: the ones after --listen's."""
    wanted = [listen.port + i for i in range(1, count + 3)]
    if wanted[-1] > 65535:
        raise d.DeployError(f"--listen {listen.nginx()}: --origins {count} needs the "
                            f"{count + 2} ports after it")
    roles = [f"origin {n}" for n in range(1, count + 1)] + ["Varnish", "the balancer"]
    for port, role in zip(wanted, roles):
        try:
            d.check_port_free(d.Listen(f"127.0.0.1:{port}"))
        except d.DeployError as error:
            raise d.DeployError(f"--origins {count} takes the ports {wanted[0]}-{wanted[-1]} "
                                f"after --listen's; {port} for {role}: {error}") from None
    return wanted[:count], wanted[count], wanted[count + 1]


def ports_taken(state):
    """The line naming every port of the layout."""
    port = lambda address: address.rsplit(":", 1)[1]
    origins = ", ".join(port(entry["listen"]) for entry in state["origins"])
    return (f"ports: {port(state['listen'])} (players, HTTPS); on 127.0.0.1 {origins} (origins "
            f"1-{len(state['origins'])}), {port(state['edge']['varnish'])} (Varnish), "
            f"{port(state['edge']['balancer'])} (the balancer)")


def edge_daemons(d, edge_dir):
    return [d.Daemon("haproxy", edge_dir), d.Daemon("varnish", edge_dir),
            d.Daemon("varnishncsa", edge_dir)]


def access_logs(state):
    """The edge's access log (every request a player makes, with the player's address) and
    each origin's (what reached it through the edge)."""
    edge_dir = pathlib.Path(state["edge"]["dir"])
    return [edge_dir / "edge-access.log"] + [pathlib.Path(entry["dir"]) / "nginx-access.log"
                                             for entry in state["origins"]]


def origin_dirs(run_dir, count):
    return [run_dir / f"origin-{n}" for n in range(1, count + 1)]


def rsync(d, tools, *arguments):
    """Runs rsync; the names it changed (one per line, "deleting NAME" for removals)."""
    result = subprocess.run([tools["rsync"], "-a", "--out-format=%i %n", *map(str, arguments)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise d.DeployError(f"rsync failed: {result.stderr.strip().splitlines()[-1:]}")
    return [line.split(" ", 1)[1] for line in result.stdout.splitlines() if " " in line]


def ban(d, tools, state, expression):
    """Drops what the edge cached under addresses that match (a Varnish ban expression). The
    edge caches only addresses that end in .bz2, /files.xml or /files.xml.sig, without a query
    (varnish.vcl.template), so the two bans of copy_published reach every cached copy."""
    result = subprocess.run([tools["varnishadm"], "-n", state["edge"]["work"], "ban",
                             expression], capture_output=True, text=True)
    if result.returncode != 0:
        raise d.DeployError(f"the edge refused a ban: {result.stdout.strip() or result.stderr}")


def copy_published(d, tools, published, copies, state=None):
    """Brings each copy up to date: streams (and anything else) first, the signature and the
    list last, removals after that; with a running edge, the cached streams and lists are
    banned before the list changes."""
    changed_streams = False
    for copy in copies:
        copy.mkdir(parents=True, exist_ok=True)
        names = rsync(d, tools, "--exclude=/files.xml", "--exclude=/files.xml.sig",
                      f"{published}/", f"{copy}/")
        changed_streams = changed_streams or any(n.endswith(".bz2") for n in names)
    if state and changed_streams:
        ban(d, tools, state, 'req.url ~ "[.]bz2$"')
    for copy in copies:
        signature = published / "files.xml.sig"
        if signature.is_file():
            rsync(d, tools, signature, f"{copy}/")
        else:
            (copy / "files.xml.sig").unlink(missing_ok=True)  # it could never match again
        rsync(d, tools, published / "files.xml", f"{copy}/")
    if state:
        ban(d, tools, state, 'req.url ~ "/files[.]xml([.]sig)?$"')
    for copy in copies:
        rsync(d, tools, "--delete", f"{published}/", f"{copy}/")


def start(d, args, origin, published, run_dir, address, cacert):
    tools = programs(d)
    count = args.origins
    origin_ports, varnish_port, balancer_port = ports(d, origin.listen, count)
    # A private authority names the origins itself; your own certificate names the host
    # (deploy.py refuses --origins with your certificate and no host name).
    if cacert:
        origin_ca, origin_name = cacert, ORIGINS_NAME
    else:
        origin_ca, origin_name = SYSTEM_CA_FILE, d.checked_host(args.host or origin.listen.host)
    edge_dir = run_dir / "edge"
    edge_dir.mkdir(exist_ok=True)
    dirs = origin_dirs(run_dir, count)
    state = {"layout": "cluster", "base_address": address, "published": str(published),
             "listen": origin.listen.nginx(), "cacert": str(cacert) if cacert else None,
             "log_mib": args.log_size, "origin_ca": str(origin_ca), "origin_name": origin_name,
             "origins": [{"dir": str(folder), "listen": f"127.0.0.1:{port}"}
                         for folder, port in zip(dirs, origin_ports)],
             "edge": {"dir": str(edge_dir), "work": str(edge_dir / "varnish-work"),
                      "varnish": f"127.0.0.1:{varnish_port}",
                      "balancer": f"127.0.0.1:{balancer_port}"}}
    print(f"  {ports_taken(state)}", flush=True)
    (run_dir / d.STATE_FILE).write_text(json.dumps(state, indent=2) + "\n")
    d.rotate_logs(access_logs(state), args.log_size * 2**20)
    copies = [folder / "published" for folder in dirs]
    copy_published(d, tools, published, copies)
    try:
        for folder, copy, port in zip(dirs, copies, origin_ports):
            d.check_worker_access(origin.account, copy, folder)
            origin.serve(copy, folder, d.Listen(f"127.0.0.1:{port}"))
        start_edge(d, tools, origin, state, origin_ca, origin_name)
    except BaseException:
        stop_all(d, state)
        raise
    print(f"Serving {published} at {address} through {count} origins")
    print(f"  edge: HAProxy on {origin.listen.nginx()} (HTTPS), Varnish on "
          f"{state['edge']['varnish']}, the balancer on {state['edge']['balancer']}")
    for n, entry in enumerate(state["origins"], 1):
        print(f"  origin {n}: {entry['listen']}, serving its copy in {entry['dir']}/published")
    print(f"  access logs ({d.log_note(state)}): "
          f"{', '.join(map(str, access_logs(state)))}")
    print(f"  after each publish into {published}: {d.sys.argv[0]} sync --run-dir {run_dir}")
    print(f"  stop with: {d.sys.argv[0]} stop --run-dir {run_dir}")
    if cacert:
        print(f"  certificate authority: {cacert}")
        print("  Ship that file as cacert.pem beside launcher.exe on every player's machine: "
              "the launcher trusts this server only through it.")
    return 0


def start_edge(d, tools, origin, state, origin_ca, origin_name):
    edge_dir = pathlib.Path(state["edge"]["dir"])
    haproxy, varnish, log = edge_daemons(d, edge_dir)
    pem = edge_dir / "edge.pem"
    old_mask = os.umask(0o077)
    try:
        pem.write_bytes(pathlib.Path(origin.cert).read_bytes().rstrip(b"\n") + b"\n" +
                        pathlib.Path(origin.key).read_bytes())
    finally:
        os.umask(old_mask)
    servers = "\n".join(f"  server origin{n} {entry['listen']}"
                        for n, entry in enumerate(state["origins"], 1))
    d.fill_template("haproxy.cfg.template", {
        "RUN_DIR": edge_dir, "LISTEN": origin.listen.nginx(), "EDGE_PEM": pem,
        "VARNISH": state["edge"]["varnish"], "BALANCER": state["edge"]["balancer"],
        "BASE_PATH": origin.base_path, "ORIGIN_CA": origin_ca, "ORIGIN_NAME": origin_name,
        "ORIGINS": servers}, haproxy.config)
    balancer_host, balancer_port = state["edge"]["balancer"].rsplit(":", 1)
    d.fill_template("varnish.vcl.template", {
        "BALANCER_HOST": balancer_host, "BALANCER_PORT": balancer_port,
        "LIST_SECONDS": LIST_SECONDS}, varnish.config)
    # As root Varnish's worker drops to its own account (the package's); otherwise it runs as
    # the caller.
    jail = [] if os.getuid() == 0 else ["-j", "none"]
    d.run_daemon([tools["varnishd"], "-n", state["edge"]["work"], "-a", state["edge"]["varnish"],
                  "-f", str(varnish.config), "-s", f"malloc,{EDGE_MEMORY}",
                  "-P", str(varnish.pid_file), *jail],
                 edge_dir / "varnish.out", varnish, [edge_dir / "varnish.out"])
    d.run_daemon([tools["varnishncsa"], "-n", state["edge"]["work"], "-a", "-D",
                  "-P", str(log.pid_file), "-F", ACCESS_FORMAT, "-w", str(log.config)],
                 edge_dir / "varnishncsa.out", log, [edge_dir / "varnishncsa.out"])
    d.run_daemon([tools["haproxy"], "-f", str(haproxy.config)], edge_dir / "haproxy.out",
                 haproxy, [edge_dir / "haproxy.out"])
    if not d.wait_until(lambda: d.answers(origin.listen), d.STARTUP_SECONDS):
        raise d.DeployError(f"HAProxy does not answer on {origin.listen.nginx()}")


def every_daemon(d, state):
    edge_dir = pathlib.Path(state["edge"]["dir"])
    found = [(f"edge {daemon.name}", daemon) for daemon in edge_daemons(d, edge_dir)]
    for n, entry in enumerate(state["origins"], 1):
        found += [(f"origin {n} {daemon.name}", daemon)
                  for daemon in d.daemons(pathlib.Path(entry["dir"]))]
    return found


def stop_all(d, state):
    stopped = []
    for name, daemon in every_daemon(d, state):
        stopped.append((name, *daemon.stop()))
    return stopped


def status(d, state):
    print(f"base address: {state['base_address']}")
    all_run = True
    for name, daemon in every_daemon(d, state):
        pid, why, others = daemon.survey()
        all_run = all_run and pid is not None and not others
        print(d.one_line(d.report_status(name, pid, why, others)))
    print(ports_taken(state))
    numbers = list_numbers(state)
    print("list number: " + "; ".join(f"{where} {number}" for where, number in numbers))
    served = {number for where, number in numbers if where != "published"}
    if served != {numbers[0][1]}:
        print(f"  the origins or the edge do not serve the published list: run "
              f"{d.sys.argv[0]} sync --run-dir {pathlib.Path(state['edge']['dir']).parent}")
    print(f"access logs ({d.log_note(state)}): {', '.join(map(str, access_logs(state)))}")
    if state.get("cacert"):
        print(f"certificate authority (cacert.pem for the players): {state['cacert']}")
    return 0 if all_run else d.EXIT_NOT_RUNNING


def number_of(xml):
    found = re.search(rb"<files\b[^>]*\bnumber=\"(\d+)\"", xml)
    return found.group(1).decode() if found else "(none)"


def fetched_number(address, server_name, path, ca_file):
    """The number of files.xml as the server at address (HOST:PORT) serves it under path, or
    why it could not be fetched."""
    host, port = address.rsplit(":", 1)
    context = ssl.create_default_context(cafile=ca_file)
    try:
        with socket.create_connection((host.strip("[]"), int(port)), timeout=5) as plain, \
                context.wrap_socket(plain, server_hostname=server_name) as tls:
            tls.sendall(f"GET {path} HTTP/1.0\r\nHost: {server_name}\r\n"
                        "User-Agent: deploy.py status\r\n\r\n".encode())
            reply = b""
            while chunk := tls.recv(65536):
                reply += chunk
    except (OSError, ValueError) as error:
        return f"(not fetched: {getattr(error, 'strerror', None) or error})"
    head, _, body = reply.partition(b"\r\n\r\n")
    status = head.split(b" ", 2)[1:2]
    if status != [b"200"]:
        return f"(HTTP {status[0].decode(errors='replace') if status else '?'})"
    return number_of(body)


def list_numbers(state):
    """[(where, number)]: the publisher's folder, the edge and each origin."""
    try:
        published = number_of((pathlib.Path(state["published"]) / "files.xml").read_bytes())
    except OSError:
        published = "(no files.xml)"
    base = urllib.parse.urlsplit(state["base_address"])
    path = base.path + "files.xml"
    found = [("published", published),
             ("edge", fetched_number(state["listen"], base.hostname, path,
                                     state.get("cacert") or SYSTEM_CA_FILE))]
    for n, entry in enumerate(state["origins"], 1):
        found.append((f"origin {n}", fetched_number(
            entry["listen"], state.get("origin_name", base.hostname), path,
            state.get("origin_ca") or SYSTEM_CA_FILE)))
    return found


def reopen(d, state, rotated):
    """Has the servers whose access logs were renamed open them anew: nginx on SIGUSR1,
    varnishncsa on SIGHUP, each signalled through a pidfd of its master."""
    edge_dir = pathlib.Path(state["edge"]["dir"])
    for log in rotated:
        if log.parent == edge_dir:
            daemon, number = edge_daemons(d, edge_dir)[2], d.signal.SIGHUP
        else:
            daemon, number = d.Daemon("nginx", log.parent), d.signal.SIGUSR1
        daemon.send(number)


def stop(d, state):
    for name, pid, why, others in stop_all(d, state):
        print(d.one_line(d.report_stopped(name, pid, why, others)))
    return 0


def sync(d, state):
    tools = programs(d)
    published = pathlib.Path(state["published"])
    d.check_published(published)
    copies = [pathlib.Path(entry["dir"]) / "published" for entry in state["origins"]]
    copy_published(d, tools, published, copies, state)
    rotated = d.rotate_logs(access_logs(state), state.get("log_mib", d.LOG_MIB) * 2**20)
    reopen(d, state, rotated)
    print(f"{len(copies)} origins hold {published} as it is now; the edge's cached streams and "
          "lists are dropped")
    return 0

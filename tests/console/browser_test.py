#!/usr/bin/python3
"""The operators' console in a real headless Chromium, driven through WebDriver.

A rewards-server with its console on a second loopback listener; players made and playing over the
players' HTTP API as the app would; one operator set up from the link `admin create-operator`
prints, with a second factor computed here from the secret the set-up page shows. The operator
approves a payout held in review and pays it, rejects another (the coins come back on the player's ledger), clears a
flag, adjusts a balance and changes a remote value, which the app's next fetch carries; the audit
log, on the page and from `admin audit`, shows each step. Two players carry hostile display names
and destinations; no page runs them.

usage: browser_test.py --server PATH/rewards-server
"""

import argparse
import base64
import ctypes
import hashlib
import hmac
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, WebDriverException
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

ENV = "8a6f3c7e-1d2b-4c5a-9e8f-0b1c2d3e4f50"
HOSTILE_NAMES = ['<img src=x onerror=alert(1)>', '"><script>alert(2)</script>']
HOSTILE_DESTINATION = '"<img src=x onerror=alert(3)>"@example.com'
PASSWORD = "correct horse battery"


def stop_with_parent():
    """In the server's process before it runs: it gets SIGTERM when this test ends, even by SIGKILL
    (a test runner's time-out), so no server outlives its test."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def totp(secret_base32, at=None):
    key = base64.b32decode(secret_base32 + "=" * (-len(secret_base32) % 8))
    step = int((time.time() if at is None else at) // 30)
    mac = hmac.new(key, struct.pack(">Q", step), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    code = (struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF) % 1000000
    return "%06d" % code


class Server:
    def __init__(self, binary, workdir):
        self.binary = binary
        self.dir = workdir
        self.config = os.path.join(workdir, "config.json")
        with open(self.config, "w") as f:
            json.dump({
                "dataDir": os.path.join(workdir, "data"),
                "portFile": os.path.join(workdir, "port"),
                "seedEnvironments": [ENV],
                "economy": {"environmentId": ENV, "adMinimumViewMs": 0},
                "argon2": {"timeCost": 1, "memoryKiB": 8192, "parallelism": 1},
                "http": {"port": 0, "logRequests": False},
                "console": {"listen": "127.0.0.1:0", "portFile": os.path.join(workdir, "console-port")},
                "log": {"level": "warn"},
            }, f)
        self.log = open(os.path.join(workdir, "server.log"), "w")
        self.proc = subprocess.Popen([binary, "--config", self.config], stdout=self.log, stderr=self.log,
                                     preexec_fn=stop_with_parent)
        deadline = time.time() + 30
        while time.time() < deadline:
            if os.path.exists(os.path.join(workdir, "console-port")):
                break
            if self.proc.poll() is not None:
                raise RuntimeError("the server exited: " + open(self.log.name).read())
            time.sleep(0.05)
        self.port = int(open(os.path.join(workdir, "port")).read())
        self.console_port = int(open(os.path.join(workdir, "console-port")).read())
        self.api = "http://127.0.0.1:%d" % self.port
        self.console = "http://127.0.0.1:%d" % self.console_port

    def admin(self, *args):
        out = subprocess.run([self.binary, "--config", self.config, "admin", *args], capture_output=True,
                             text=True, timeout=60)
        if out.returncode != 0:
            raise RuntimeError("admin %s failed: %s" % (" ".join(args), out.stderr))
        return json.loads(out.stdout)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def post(url, body, token=None):
    request = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    if token:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read())


class Player:
    def __init__(self, server, email, name):
        self.server = server
        self.email = email
        self.token = post(server.api + "/v1/accounts",
                          {"email": email, "password": "secret12", "displayName": name})["token"]
        server.admin("mark-verified", email)
        self.ops = 0

    def call(self, function, data=None):
        return post(self.server.api + "/v1/functions/" + function, {"data": data or {}}, self.token)["data"]

    def op(self):
        self.ops += 1
        return "op-%d" % self.ops

    def spin(self):
        ad = self.call("adServe", {"unit": "Rewarded_Android"})
        token = self.call("adComplete", {"op": self.op(), "adId": ad["adId"]})["token"]
        return self.call("spinWheel", {"op": self.op(), "token": token})

    def cash_out(self, destination, claim=None):
        wallet = self.call("wallet")
        coins = wallet["balance"] if claim is None else claim
        extra = coins - wallet["coinsFromPoll"] - wallet["earnedFromRef"] - wallet["highLowWinnings"] + \
            wallet["spentOnPowerups"]
        return self.call("getsmth", {"op": self.op(), "coins": coins, "email": destination,
                                     "adswatched": wallet["adsWatched"], "extracoins": extra})


class Browser:
    def __init__(self, workdir):
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1400,1000", "--user-data-dir=" + os.path.join(workdir, "chromium")):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = DriverService(executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver",
                                log_path=os.path.join(workdir, "chromedriver.log"))
        self.driver = webdriver.Chrome(service=service, options=options)
        self.driver.set_page_load_timeout(30)
        self.pages = 0

    def open(self, url):
        self.driver.get(url)
        self.check_page()

    def check_page(self):
        """No hostile text ran: no dialog, no element made from a player's text, no script error."""
        self.pages += 1
        try:
            text = self.driver.switch_to.alert.text
            raise AssertionError("a dialog opened on %s: %r" % (self.driver.current_url, text))
        except NoAlertPresentException:
            pass
        images = self.driver.find_elements(By.TAG_NAME, "img")
        assert not images, "an <img> element on %s" % self.driver.current_url
        scripts = [s.get_attribute("src") for s in self.driver.find_elements(By.TAG_NAME, "script")]
        assert all(s and s.endswith("/console/static/console.js") for s in scripts), scripts

    def text(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css).text

    def fill(self, css, value):
        element = self.driver.find_element(By.CSS_SELECTOR, css)
        element.clear()
        element.send_keys(value)

    def click(self, css, confirm=False):
        """Clicks a form's button and waits for the page the form leads to."""
        # A mark on the old page's window: gone once the new page has replaced it.
        self.driver.execute_script("window.consoleOldPage = true;")
        self.driver.find_element(By.CSS_SELECTOR, css).click()
        if confirm:
            self.driver.switch_to.alert.accept()
        deadline = time.time() + 15
        while True:
            try:
                if self.driver.execute_script(
                        "return window.consoleOldPage !== true && document.readyState === 'complete';"):
                    break
            except WebDriverException:
                pass  # asked while the documents changed hands
            if time.time() > deadline:
                raise AssertionError("no new page after clicking " + css)
            time.sleep(0.05)
        self.check_page()

    def screenshot(self, path):
        self.driver.save_screenshot(path)


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def run(server, browser, shots):
    # Players, as the app makes and plays them.
    server.admin("set-remote-value", ENV, "MINIMUM_WITHDRAW", "1")
    early = Player(server, "early@example.com", "Early")
    paid = Player(server, "paid@example.com", HOSTILE_NAMES[0])
    refused = Player(server, "refused@example.com", HOSTILE_NAMES[1])
    flagged = Player(server, "flagged@example.com", "Flo")
    for player in (early, paid, refused, flagged):
        for _ in range(3):
            player.spin()
    # A destination another account was paid to holds the second payout there in review.
    expect("amount" in early.cash_out("shared-dest@example.com"), "the first cashout is granted")
    expect("amount" in paid.cash_out("shared-dest@example.com"), "the second cashout is granted")
    refused_balance = refused.call("wallet")["balance"]
    expect("amount" in refused.cash_out(HOSTILE_DESTINATION), "the third cashout is granted")
    expect(refused.call("wallet")["balance"] == 0, "a granted cashout reserves the balance")
    expect("ch" in flagged.cash_out("flo@example.com", claim=10 ** 6), "a claim above the ledger is flagged")

    # The operator's account, from the link the shell prints.
    link = server.admin("create-operator", "olga@example.com", "--role", "admin")["setupLink"]
    expect(link.startswith(server.console + "/console/setup?token="), link)
    browser.open(link)
    secret = browser.text("#secret")
    browser.fill("#password", PASSWORD)
    browser.fill("#code", totp(secret))
    browser.click("#set-up")
    expect("/console/sign-in" in browser.driver.current_url, "set-up leads to the sign-in page")

    # A wrong code is refused; the right one (of the next step: the set-up used this one) signs in.
    browser.fill("#email", "olga@example.com")
    browser.fill("#password", PASSWORD)
    browser.fill("#code", "000000" if totp(secret, time.time() + 30) != "000000" else "111111")
    browser.click("#sign-in")
    expect("wrong" in browser.text("#error"), "a wrong code is refused")
    browser.fill("#email", "olga@example.com")
    browser.fill("#password", PASSWORD)
    browser.fill("#code", totp(secret, time.time() + 30))
    browser.click("#sign-in")
    expect(browser.driver.current_url.endswith("/console/payouts"), browser.driver.current_url)
    cookie = browser.driver.get_cookie("console_session")
    expect(cookie and cookie["httpOnly"] and cookie.get("sameSite") == "Strict", "the session cookie %r" % cookie)

    # Payouts: oldest first, the one in review with its reason and the account it shares the
    # destination with; the hostile texts shown as text.
    payouts = server.admin("payouts")
    ids = {p["accountEmail"]: p["id"] for p in payouts}
    states = {p["accountEmail"]: p["state"] for p in payouts}
    expect(states["paid@example.com"] == "in-review", states)
    rows = browser.driver.find_elements(By.CSS_SELECTOR, "#payouts tr[id^=payout-]")
    expect([r.get_attribute("id") for r in rows] ==
           ["payout-%d" % ids[e] for e in ("early@example.com", "paid@example.com", "refused@example.com")],
           "every payout to decide, oldest first")
    review_row = browser.text("#payout-%d" % ids["paid@example.com"])
    expect("destination-shared" in review_row and "early@example.com" in review_row,
           "the review's reason and the other account: %r" % review_row)
    page = browser.text("#payouts")
    expect(HOSTILE_NAMES[0] in page and HOSTILE_NAMES[1] in page and HOSTILE_DESTINATION in page,
           "the hostile names and destination show as text")
    browser.screenshot(os.path.join(shots, "console-payouts.png"))

    # Approve the payout in review, then mark it paid with the payment's reference.
    expect(not browser.driver.find_elements(By.CSS_SELECTOR, "#mark-paid-%d" % ids["paid@example.com"]),
           "a payout in review cannot be paid before it is approved")
    browser.click("#approve-%d" % ids["paid@example.com"])
    expect("approved" in browser.text("#notice"), "approved")
    browser.fill("#reference-%d" % ids["paid@example.com"], "PAY-REF-42")
    browser.click("#mark-paid-%d" % ids["paid@example.com"])
    expect("marked paid" in browser.text("#notice"), "paid")

    # Reject the other: its coins come back on the player's ledger.
    Select(browser.driver.find_element(By.CSS_SELECTOR, "#reason-%d" % ids["refused@example.com"])) \
        .select_by_value("destination-unreachable")
    browser.click("#reject-%d" % ids["refused@example.com"], confirm=True)
    expect("rejected" in browser.text("#notice"), "rejected")
    expect(refused.call("wallet")["balance"] == refused_balance, "the reserved coins are back")
    states = {p["accountEmail"]: p["state"] for p in server.admin("payouts")}
    expect(states == {"early@example.com": "granted", "paid@example.com": "paid",
                      "refused@example.com": "rejected", "flagged@example.com": "held"}, states)

    # The rejected player's page: the coins returned on the ledger, the hostile name as text.
    browser.open(server.console + "/console/players?q=refused%40example.com")
    expect(browser.text("#display-name") == HOSTILE_NAMES[1], "the display name shows as typed")
    expect("cashout-returned" in browser.text("#ledger"), "the ledger shows the returned coins")
    expect(browser.text("#balance") == str(refused_balance), "the balance is back")

    # The flagged player, found by uid.
    uid = next(p["uid"] for p in payouts if p["accountEmail"] == "flagged@example.com")
    browser.open(server.console + "/console/players?q=" + uid)
    expect("flagged" in browser.text("#flag"), "the flag shows")
    browser.click("#clear-flag")
    expect("not flagged" == browser.text("#flag"), "the flag is cleared")
    expect(flagged.call("wallet")["flagged"] is False, "the player is no longer flagged")
    before = int(browser.text("#balance"))
    browser.fill("#amount", "250")
    browser.fill("#adjust-reason", "goodwill for ticket 17")
    browser.click("#adjust")
    expect(int(browser.text("#balance")) == before + 250, "the balance moved by the adjustment")
    expect(flagged.call("wallet")["balance"] == before + 250, "the player sees the adjusted balance")
    browser.screenshot(os.path.join(shots, "console-player.png"))

    # A remote value, with the confirmation naming the old and the new value.
    browser.open(server.console + "/console/remote")
    old = browser.text("#current-%s-MULTIPLIER_20_COST" % ENV)
    browser.fill("#value-%s-MULTIPLIER_20_COST" % ENV, "2500")
    browser.click("#change-%s-MULTIPLIER_20_COST" % ENV)
    expect(browser.text("#confirm-text") == "Change MULTIPLIER_20_COST in %s from %s to 2500?" % (ENV, old),
           browser.text("#confirm-text"))
    browser.click("#confirm")
    expect(browser.text("#current-%s-MULTIPLIER_20_COST" % ENV) == "2500", "the page shows the new value")
    fetched = post(server.api + "/v1/remote-config", {"environmentId": ENV, "userId": "someone"})
    expect(fetched["values"]["MULTIPLIER_20_COST"] == 2500, "the app's next fetch carries it")

    browser.open(server.console + "/console/health")
    expect(browser.text("#ready") == "ready", "ready")
    expect(browser.text("#granted") == "3", "three cashouts granted in the last hour")

    # The audit log: every step, on the page and from the shell.
    browser.open(server.console + "/console/audit")
    actions = [e.text for e in browser.driver.find_elements(By.CSS_SELECTOR, "#audit td.action")]
    for step in ("sign-in", "operator-set-up", "approve", "mark-paid", "reject", "clear-flag", "adjust", "set-remote-value",
                 "create-operator"):
        expect(step in actions, "the audit page shows %s: %r" % (step, actions))
    browser.screenshot(os.path.join(shots, "console-audit.png"))
    logged = server.admin("audit")
    by_action = {}
    for entry in logged:
        by_action.setdefault(entry["action"], entry)
    expect(by_action["adjust"]["actor"] == "operator:olga@example.com", by_action["adjust"])
    expect(by_action["adjust"]["after"]["balance"] - by_action["adjust"]["before"]["balance"] == 250,
           by_action["adjust"])
    expect(by_action["set-remote-value"]["before"] == int(old) and by_action["set-remote-value"]["after"] == 2500,
           by_action["set-remote-value"])
    expect(by_action["approve"]["before"]["state"] == "in-review", by_action["approve"])
    expect(by_action["mark-paid"]["before"]["state"] == "granted" and
           by_action["mark-paid"]["after"]["state"] == "paid", by_action["mark-paid"])
    expect(by_action["reject"]["after"]["state"] == "rejected", by_action["reject"])
    expect(by_action["clear-flag"]["before"]["flagged"] is True, by_action["clear-flag"])

    # Every page the operator can reach, once more, with nothing run.
    for path in ("/console/payouts", "/console/players?q=paid%40example.com", "/console/remote",
                 "/console/health", "/console/audit", "/console/operators"):
        browser.open(server.console + path)
    # Refused answers (the wrong code's 401, the favicon's 404) are the network's; a blocked inline
    # script or a script error would be logged from another source.
    errors = [e for e in browser.driver.get_log("browser")
              if e.get("level") == "SEVERE" and e.get("source") != "network"]
    expect(not errors, "the browser logged errors: %r" % errors)
    return browser.pages


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--screenshots", default="")
    args = parser.parse_args()
    workdir = tempfile.mkdtemp(prefix="console-browser-")
    shots = args.screenshots or workdir
    server = browser = None
    status = 1
    try:
        server = Server(args.server, workdir)
        browser = Browser(workdir)
        pages = run(server, browser, shots)
        print("console browser test: %d pages checked" % pages)
        print("1 passed, 0 failed")
        status = 0
    except Exception:
        traceback.print_exc()
        if server:
            sys.stderr.write(open(os.path.join(workdir, "server.log")).read()[-4000:])
        print("0 passed, 1 failed")
    finally:
        if browser:
            browser.driver.quit()
        if server:
            server.stop()
        if status == 0:
            shutil.rmtree(workdir, ignore_errors=True)
        else:
            print("kept " + workdir)
    return status


if __name__ == "__main__":
    sys.exit(main())

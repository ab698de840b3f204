#!/usr/bin/python3
"""The dashboard in headless Chromium against a real nixa-archive serve.

pages_test.py NIXA_ARCHIVE_BIN SCREENSHOT_FOLDER

Two stations' passes go into a temporary SQLite archive; each page is loaded
and what it shows is read against the archive's own answers (nixa-archive
export, passes); the trend is zoomed (its redraw time printed); a reception
imported while the Now page is open must appear; the login form of a server
with a token sets an HttpOnly cookie. A screenshot of each page is saved.
"""

import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.action_chains import ActionChains
except ImportError:
    webdriver = None

ARCHIVE_BIN = sys.argv[1] if len(sys.argv) > 1 else 'nixa-archive'
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD
LIMITS = 'LIMIT_1 = 6.0 6.5 14.5 15.0\nLIMIT_5 = -20 -10 30 40\n'


def kiss(frame):
    out = bytearray([FEND])
    for b in frame:
        out += bytes([FESC, TFEND]) if b == FEND else bytes([FESC, TFESC]) if b == FESC else bytes([b])
    return bytes(out + bytes([FEND]))


def beacon(obc, channel_bytes):
    """82 bytes: the path KT04 -> DL0ABC, the OBC seconds and the eleven channel bytes."""
    b = bytearray(82)
    b[1:6] = b'KT04 '
    b[8:14] = b'DL0ABC'
    b[21:25] = obc.to_bytes(4, 'little')
    b[25:36] = bytes(channel_bytes)
    return bytes(b)


def log_of(beacons):
    """(time text, 82 bytes) pairs as a record log: each beacon after its timestamp frame."""
    return b''.join(kiss(b'\x00' + t.encode()) + kiss(bb) for t, bb in beacons)


def passes_log(day, start_minute, count, seed):
    """count passes of ten minutes, a beacon each 20 s, every 100 minutes from start_minute: the battery sags
    through each pass (one brown-out below its red limit), the radio warms up."""
    out = []
    for p in range(count):
        first = start_minute + 100 * p
        for k in range(30):
            seconds = first * 60 + 20 * k
            text = '%s %02d:%02d:%02d' % (day, seconds // 3600 % 24, seconds // 60 % 60, seconds % 60)
            volts = 7.1 + 0.3 * math.sin((p + seed) * 0.9) - 0.025 * k - (1.0 if (p + seed) % 5 == 2 and 12 <= k < 16 else 0)
            celsius = 22 + 10 * math.sin((p + seed) * 0.6) + 0.4 * k
            out.append((text, beacon(1000 + seconds, [p % 4, round(volts * 20 - 60), 127 + k, 20, 30, round(celsius * 4 + 60), 210,
                                                      220, 0x1F, 0xA5, k])))
    return out


def run(*args, **kw):
    return subprocess.run([ARCHIVE_BIN, *args], capture_output=True, check=True, **kw)


class Server:
    def __init__(self, folder, db, env=None):
        self.process = subprocess.Popen([ARCHIVE_BIN, '--db', db, '--config', os.path.join(folder, 'conf.ini'), 'serve',
                                         '--listen', '127.0.0.1:0'],
                                        stderr=subprocess.PIPE, text=True, env={**os.environ, 'LC_ALL': 'C', **(env or {})})
        line = self.process.stderr.readline()
        self.process.stderr.close()
        match = re.search(r'serving the archive on (http://\S+/)', line)
        if not match:
            raise RuntimeError('serve did not start: ' + line + self.process.stderr.read())
        self.base = match.group(1)

    def get(self, path):
        with urllib.request.urlopen(self.base + path.lstrip('/'), timeout=30) as answer:
            return answer.read()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class PagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='nixa-pages-')
        cls.db = 'sqlite:' + os.path.join(cls.folder, 'archive.sqlite')
        with open(os.path.join(cls.folder, 'conf.ini'), 'w') as conf:
            conf.write(LIMITS)
        cls.importLog('alpha.kss', 'ALPHA', passes_log('2017-05-29', 60, 12, 0) + passes_log('2017-05-30', 30, 6, 3))
        cls.importLog('beta.kss', 'BETA', passes_log('2017-05-29', 75, 10, 11))
        cls.server = Server(cls.folder, cls.db)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--window-size=1280,860',
                     '--hide-scrollbars', '--force-device-scale-factor=1', '--lang=en-US'):
            options.add_argument(flag)
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        cls.browser = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        cls.browser.set_script_timeout(30)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def importLog(cls, name, station, beacons):
        with open(os.path.join(cls.folder, name), 'wb') as f:
            f.write(log_of(beacons))
        run('--db', cls.db, '--station', station, 'import', os.path.join(cls.folder, name))

    def open(self, path):
        self.browser.get(self.server.base + path.lstrip('/'))
        self.waitFor("return document.body.dataset.loaded === 'true'", path)
        # No script error, no failed request, nothing the page's security policy refused.
        self.assertEqual([e['message'] for e in self.browser.get_log('browser') if e['level'] == 'SEVERE'], [])

    def waitFor(self, script, what, seconds=15):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.browser.execute_script(script):
                return
            time.sleep(0.05)
        self.fail('waited in vain for %s: %s' % (what, script))

    def shoot(self, name, width=1280, height=860):
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        self.browser.set_window_size(width, height)
        time.sleep(0.4)  # the trend redraws at its new width
        self.browser.save_screenshot(os.path.join(SHOTS, name))
        self.browser.set_window_size(1280, 860)

    def exported(self, *args):
        return run('--db', self.db, '--config', os.path.join(self.folder, 'conf.ini'), 'export', *args, env={**os.environ, 'LC_ALL': 'C'}).stdout

    def test_1_now_shows_each_stations_newest_beacon_and_a_new_one_arriving(self):
        self.open('/')
        channels = json.loads(self.server.get('/api/v1/channels'))
        self.assertEqual([c['name'] for c in channels][:2], ['Mode', 'Batt Voltage'])
        self.assertEqual(channels[1]['limits'], {'redLow': 6, 'yellowLow': 6.5, 'yellowHigh': 14.5, 'redHigh': 15})
        for station in ('ALPHA', 'BETA'):
            with self.subTest(station=station):
                newest = json.loads(self.exported('--json', '--station', station).splitlines()[-1])
                card = self.browser.find_element(By.CSS_SELECTOR, '.station[data-station="%s"]' % station)
                self.assertIn('Last heard ' + newest['rx_time_utc'].replace('T', ' ').rstrip('Z'), card.text)
                cells = card.find_elements(By.CSS_SELECTOR, 'td.value')
                volts = newest['values'][1]
                self.assertEqual(cells[1].text, '%.1f' % volts)
                self.assertEqual(cells[1].get_attribute('class').split()[-1],
                                 'red' if volts < 6 else 'yellow' if volts < 6.5 else 'value')
                self.assertEqual(cells[9].text, '0xA5')
                self.assertIn('ago', card.find_element(By.CSS_SELECTOR, '.age').text)
        self.shoot('web-now.png')
        self.shoot('web-now-phone.png', 390, 844)

        # A reception imported while the page is open shows without reloading.
        self.waitFor("return document.querySelector('#live').textContent === 'live'", 'the live feed')
        started = time.monotonic()
        self.importLog('alpha2.kss', 'ALPHA', [('2017-05-31 09:00:00', beacon(99, [1, 10, 127, 20, 30, 200, 210, 220, 0, 0, 0]))])
        self.waitFor("return document.querySelector('.station[data-station=\"ALPHA\"] .heard').textContent"
                     ".includes('2017-05-31 09:00:00')", 'the new reception', 5)
        print('a new reception reached the open page %.2f s after its import ended' % (time.monotonic() - started))
        cell = self.browser.find_element(By.CSS_SELECTOR, '.station[data-station="ALPHA"] tr[data-channel="1"] .value')
        self.assertEqual((cell.text, cell.get_attribute('class')), ('3.5', 'number value red'))

    def test_2_trend_zooms_and_reads_out(self):
        self.open('/trend.html')
        self.waitFor('return window.nixaTrend.fetched >= 1', 'the first series')
        before = self.browser.execute_script('return window.nixaTrend.view()')
        # A second channel of another unit gets the right axis.
        fetched = self.browser.execute_script('return window.nixaTrend.fetched')
        self.browser.find_element(By.CSS_SELECTOR, 'input[data-channel="5"]').click()
        self.waitFor('return window.nixaTrend.fetched > %d' % fetched, 'the second channel')
        canvas = self.browser.find_element(By.ID, 'canvas')
        ActionChains(self.browser).move_to_element(canvas).perform()
        self.waitFor("const t = document.querySelector('#readout').textContent;"
                     "return t.includes('Batt Voltage') && t.includes('COMM Temperature')", 'the readout')
        self.shoot('web-trend.png')
        zooms = []
        for _ in range(6):
            fetched = self.browser.execute_script('return window.nixaTrend.fetched')
            self.browser.execute_script(
                "const c = document.querySelector('#canvas'); const r = c.getBoundingClientRect();"
                "c.dispatchEvent(new WheelEvent('wheel', {deltaY: -120, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2,"
                " bubbles: true, cancelable: true}));")
            self.waitFor('return window.nixaTrend.fetched > %d' % fetched, 'the zoomed series')
            zooms.append(self.browser.execute_script(
                'return [window.nixaTrend.lastZoomMs, window.nixaTrend.lastFetchMs, window.nixaTrend.lastDrawMs]'))
        after = self.browser.execute_script('return window.nixaTrend.view()')
        self.assertLess(after['to'] - after['from'], (before['to'] - before['from']) * 0.3)
        # The first figure holds the pause before asking (50 ms, so a turning wheel asks once).
        print('trend zoom to drawn with new data: %s ms; the request and the drawing: %s ms; drawing alone: %s ms' %
              tuple(', '.join('%.1f' % z[i] for z in zooms) for i in range(3)))
        self.shoot('web-trend-phone.png', 390, 844)

        # Two fingers spread apart zoom in, as on a phone.
        rect = self.browser.execute_script("const r = document.querySelector('#canvas').getBoundingClientRect();"
                                           "return [r.left + r.width / 2, r.top + r.height / 2];")
        spanBefore = after['to'] - after['from']
        fetched = self.browser.execute_script('return window.nixaTrend.fetched')
        touch = lambda kind, spread: self.browser.execute_cdp_cmd('Input.dispatchTouchEvent', {
            'type': kind, 'touchPoints': [] if kind == 'touchEnd' else
            [{'x': rect[0] - spread, 'y': rect[1], 'id': 1}, {'x': rect[0] + spread, 'y': rect[1], 'id': 2}]})
        touch('touchStart', 40)
        for spread in (60, 80, 100, 120):
            touch('touchMove', spread)
        touch('touchEnd', 0)
        self.waitFor('return window.nixaTrend.fetched > %d' % fetched, 'the pinched series')
        pinched = self.browser.execute_script('return window.nixaTrend.view()')
        self.assertAlmostEqual((pinched['to'] - pinched['from']) / spanBefore, 40 / 120, delta=0.05)

    def test_3_passes_match_the_archive_and_download_its_forms(self):
        self.open('/passes.html?from=2017-05-29&to=2017-05-31')
        rows = self.browser.find_elements(By.CSS_SELECTOR, '#passes tbody tr')
        listed = run('--db', self.db, '--config', os.path.join(self.folder, 'conf.ini'), 'passes', '--from', '2017-05-29',
                     '--to', '2017-05-31').stdout.decode().splitlines()
        self.assertEqual(len(rows), min(50, len(listed)))
        newest = max((l.split('\t') for l in listed), key=lambda f: f[1])
        shown = [td.text for td in rows[0].find_elements(By.TAG_NAME, 'td')]
        self.assertEqual(shown[0:2] + shown[4:], [newest[0], newest[1].replace('T', ' ')[:19], newest[3], newest[4]])
        self.shoot('web-passes.png')
        for format, args in (('csv', ['--times']), ('json', [])):
            with self.subTest(format=format):
                href = self.browser.find_element(By.ID, 'download-' + format).get_attribute('href')
                got = self.server.get(href[len(self.server.base) - 1:])
                if format == 'csv':
                    path = os.path.join(self.folder, 'want.csv')
                    self.exported('--from', '2017-05-29T00:00:00.000Z', '--to', '2017-05-31T00:00:00.000Z', '--csv', path, '--times')
                    with open(path, 'rb') as f:
                        want = f.read()
                else:
                    want = self.exported('--from', '2017-05-29T00:00:00.000Z', '--to', '2017-05-31T00:00:00.000Z', '--json')
                self.assertGreater(len(want), 1000)
                self.assertEqual(got, want)

    def test_4_beacons_page_through_the_range(self):
        self.open('/beacons.html?from=2017-05-29&to=2017-05-30&station=BETA')
        want = [json.loads(l) for l in self.exported('--from', '2017-05-29', '--to', '2017-05-30', '--station', 'BETA', '--json').splitlines()]
        rows = self.browser.find_elements(By.CSS_SELECTOR, '#beacons tbody tr')
        self.assertEqual(len(rows), 100)
        first = [td.text for td in rows[0].find_elements(By.TAG_NAME, 'td')]
        self.assertEqual(first[:2], ['1', want[0]['rx_time_utc'].replace('T', ' ').rstrip('Z')])
        self.assertEqual(first[5], '%.1f' % want[0]['values'][1])
        self.shoot('web-beacons.png')
        self.browser.find_element(By.ID, 'next').click()
        self.waitFor("return document.querySelector('#beacons tbody td').textContent === '101'", 'the second page')
        self.assertEqual(self.browser.find_element(By.ID, 'page').text, 'beacons 101 to 200')

    def test_5_a_token_asks_for_a_login_once(self):
        server = Server(self.folder, self.db, {'NIXA_SERVE_TOKEN': 's3cret-token'})
        try:
            self.browser.get(server.base)
            self.assertTrue(self.browser.current_url.endswith('/login.html'))
            self.browser.find_element(By.ID, 'token').send_keys('wrong')
            self.browser.find_element(By.CSS_SELECTOR, 'button[type=submit]').click()
            self.waitFor("return document.querySelector('#status').textContent === 'wrong token'", 'the refusal')
            self.browser.find_element(By.ID, 'token').clear()
            self.browser.find_element(By.ID, 'token').send_keys('s3cret-token')
            self.browser.find_element(By.CSS_SELECTOR, 'button[type=submit]').click()
            self.waitFor("return document.body.dataset.loaded === 'true'", 'the Now page after the login')
            self.assertEqual(self.browser.execute_script('return document.cookie'), '')  # HttpOnly
            cookie = self.browser.get_cookie('nixa_session')
            self.assertTrue(cookie['httpOnly'])
            self.assertEqual(cookie['sameSite'], 'Strict')
            self.assertNotIn('s3cret', cookie['value'])
            self.waitFor("return document.querySelector('#live').textContent === 'live'", 'the live feed with the cookie')
        finally:
            server.stop()


if __name__ == '__main__':
    if webdriver is None or not os.path.exists(CHROMIUM) or not os.path.exists(CHROMEDRIVER):
        print('skipped: chromium, chromium-driver or python3-selenium is not installed (scripts/install-deps brings them)')
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], '-v'])

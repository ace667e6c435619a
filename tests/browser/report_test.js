// Opens the reader's HTML pages in headless Chromium and holds them against the reader's
// JSON for the same inputs: every measurement's section and chart is there, every figure in
// the tables equals the JSON's, slow ranks are marked, no request leaves the page, no
// console error, and the page draws something.
//
//   node report_test.js CHROMIUM WORK PAGE.html:PAGE.json:KIND ...
// KIND is "runs" (a page of one or several runs), "compare" or "history" (the trend page).
// Screenshots go to WORK.
'use strict';
const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [chromium, work, ...pages] = process.argv.slice(2);
let failures = 0;
function check(ok, what) {
  console.log((ok ? 'ok: ' : 'FAIL: ') + what);
  if (!ok) failures++;
}

// A figure in a table: shown with six significant digits, the exact value in data-value.
function sameFigure(cell, value) {
  if (value === null || value === undefined) return cell !== null && cell.text === '-';
  if (!cell) return false;
  // %g rounds halves to even where toPrecision rounds them up: within half a unit of the
  // sixth digit.
  const unit = value === 0 ? 0 : Math.pow(10, Math.floor(Math.log10(Math.abs(value))) - 5);
  return Number(cell.value) === value && Math.abs(Number(cell.text) - value) <= unit * 0.5000001;
}

async function readTables(page, selector) {
  return page.$$eval(selector, (rows) => rows.map((tr) => ({
    measurement: tr.dataset.measurement,
    figure: tr.dataset.figure || null,
    host: tr.dataset.host || null,
    cls: tr.className,
    background: tr.querySelector('td') ? getComputedStyle(tr.querySelector('td')).backgroundColor : null,
    cells: [...tr.children].map((c) => ({text: c.textContent.trim(), value: c.dataset.value ?? null})),
  })));
}

function checkRuns(doc, dom, name) {
  doc.runs.forEach((run, i) => {
    const id = `run${i + 1}`;
    const section = dom.runs[id];
    check(!!section, `${name}: run ${i + 1} has its section`);
    if (!section) return;
    for (const [key, m] of Object.entries(run.measurements)) {
      const ms = section.measurements[key];
      check(!!ms, `${name}: run ${i + 1} ${key} has its section`);
      if (!ms) continue;
      if (m.workers && m.workers.length) check(ms.charts === 1, `${name}: run ${i + 1} ${key} has its chart`);
      const row = section.rows.find((r) => r.measurement === key);
      const c = row ? row.cells : [];
      // measurement, unit, rank 0 alone, overall, improvement, average, workers, min, median, max, slow ranks
      const st = m.worker_statistics || {};
      const ok = row && sameFigure(c[2], m.single ? m.single.rate : null) &&
          (run.processes === 1 || (sameFigure(c[3], m.summary.overall) && sameFigure(c[4], m.summary.improvement) &&
            sameFigure(c[5], m.summary.average_per_worker) && sameFigure(c[7], st.min) &&
            sameFigure(c[8], st.median) && sameFigure(c[9], st.max))) &&
          Number(c[6].text) === (m.workers ? m.workers.length : 0) &&
          Number(c[10].text) === (m.slow_ranks ? m.slow_ranks.length : 0);
      check(!!ok, `${name}: run ${i + 1} ${key}: the table's figures are the JSON's`);
      for (const s of m.slow_ranks || []) {
        const marked = ms.slow.find((x) => x.rank === s.rank);
        check(marked && marked.fill === 'rgb(209, 36, 47)' && ms.caption.includes(`rank ${s.rank} @${s.host}`),
            `${name}: run ${i + 1} ${key}: slow rank ${s.rank} marked in red and named`);
      }
      check(ms.slow.length === (m.slow_ranks || []).length, `${name}: run ${i + 1} ${key}: only slow ranks marked`);
    }
  });
  // Run to run, where there are several runs.
  for (const g of doc.run_to_run) {
    if (doc.runs.length < 2) break;
    const rows = dom.runToRun[g.processes] || [];
    let n = 0;
    for (const [key, m] of Object.entries(g.measurements)) {
      for (const figure of ['single', 'overall']) {
        const s = m[figure];
        if (!s) continue;
        n++;
        const row = rows.find((r) => r.measurement === key && r.figure === figure);
        const c = row ? row.cells : [];
        check(row && Number(c[3].text) === s.count && sameFigure(c[4], s.min) && sameFigure(c[5], s.median) &&
            sameFigure(c[6], s.max), `${name}: run to run, ${g.processes} processes, ${key} ${figure}`);
      }
    }
    check(rows.length === n, `${name}: run to run has no other rows`);
    check(dom.runCharts[g.processes] > 0, `${name}: run to run has its charts`);
  }
}

function checkCompare(doc, rows, name) {
  const figures = doc.groups.flatMap((g) => g.figures);
  check(rows.length === figures.length, `${name}: one row per compared figure (${rows.length} of ${figures.length})`);
  let all = true;
  const colours = {};
  figures.forEach((f) => {
    const r = rows.find((x) => x.measurement === f.measurement && x.figure === f.figure && x.host === f.host);
    const c = r ? r.cells : [];
    // measurement, unit, figure, baseline n, median, candidate n, median, ratio, low, high, p, verdict, why
    const ok = r && Number(c[3].text) === f.baseline.n && sameFigure(c[4], f.baseline.median) &&
        Number(c[5].text) === f.candidate.n && sameFigure(c[6], f.candidate.median) && sameFigure(c[7], f.ratio) &&
        sameFigure(c[8], f.ci_low) && sameFigure(c[9], f.ci_high) && sameFigure(c[10], f.p_value) &&
        c[11].text === f.verdict && r.cls === 'v-' + f.verdict.replace(/ /g, '-');
    if (!ok) console.log('  differs:', JSON.stringify(f), JSON.stringify(r));
    all = all && !!ok;
    if (r) colours[f.verdict] = r.background;
  });
  check(all, `${name}: every figure of the verdict tables equals the JSON's`);
  const distinct = new Set(Object.values(colours));
  check(distinct.size === Object.keys(colours).length, `${name}: each verdict in its own colour ${JSON.stringify(colours)}`);
}

// The trend page against the history's JSON: a figure per series with its chart and box
// plot, its state, its step and drift in words and drawn where found, the latest run's
// quarter; a heat-map cell per series, outlined in red where slower; the rate stated.
async function checkHistory(page, doc, name) {
  const dom = await page.evaluate(() => ({
    statement: document.querySelector('p.rate-statement')?.textContent,
    figures: [...document.querySelectorAll('figure.series')].map((f) => ({
      id: f.id, state: f.dataset.state, charts: f.querySelectorAll('svg.chart').length,
      boxes: f.querySelectorAll('svg.box').length, caption: f.querySelector('figcaption')?.textContent ?? '',
      step: f.querySelector('svg.chart g.step text')?.textContent ?? null,
      drift: f.querySelectorAll('svg.chart g.drift').length,
      quartile: f.querySelector('svg.box g.latest')?.dataset.quartile ?? null,
      drawn: f.querySelector('svg.chart path.runs')?.getBBox().width ?? 0,
    })),
    cells: [...document.querySelectorAll('table.heatmap td[data-series]')].map((td) => ({
      series: td.dataset.series, quartile: td.dataset.quartile, outline: getComputedStyle(td).outlineColor,
      outlined: getComputedStyle(td).outlineStyle})),
  }));
  check(dom.statement === doc.history.rate_statement, `${name}: the rate stated as the JSON states it`);
  check(dom.figures.length === doc.series.length, `${name}: a figure per series (${dom.figures.length})`);
  check(dom.cells.length === doc.series.length, `${name}: a heat-map cell per series (${dom.cells.length})`);
  let all = true;
  doc.series.forEach((s, i) => {
    const f = dom.figures.find((x) => x.id === `series-${i + 1}`);
    const cell = dom.cells.find((c) => c.series === String(i + 1));
    const quartile = String(s.latest && s.latest.quartile !== null ? s.latest.quartile : 0);
    const ok = f && cell && f.state === s.state && f.charts === 1 && f.boxes === 1 && f.drawn > 100 &&
        f.caption.includes(s.step.words) && f.caption.includes(s.drift.words) && f.quartile === quartile &&
        cell.quartile === quartile && (s.step.found ? f.step === `${Math.round(s.step.change * 100) >= 0 ? '+' : ''}` +
          `${Math.round(s.step.change * 100)} % since ${s.step.date}` : f.step === null) &&
        f.drift === (s.drift.found ? 1 : 0) &&
        (s.state === 'slower' ? cell.outlined === 'solid' && cell.outline === 'rgb(209, 36, 47)'
          : cell.outlined !== 'solid');
    if (!ok) console.log('  differs:', JSON.stringify(s).slice(0, 400), JSON.stringify(f), JSON.stringify(cell));
    all = all && !!ok;
  });
  check(all, `${name}: every series drawn and said as the JSON has it`);
  const slower = doc.series.filter((s) => s.state === 'slower').length;
  check(slower > 0 && slower < doc.series.length, `${name}: slower and steady series both shown (${slower} slower)`);
}

async function notBlank(browser, png) {
  // Decoded by the browser itself, in a page of its own.
  const page = await browser.newPage();
  const stats = await page.evaluate(async (data) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + data;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const px = ctx.getImageData(0, 0, img.width, img.height).data;
    let ink = 0;
    const colours = new Set();
    for (let i = 0; i < px.length; i += 4 * 7) {
      if (px[i] < 200 || px[i + 1] < 200 || px[i + 2] < 200) ink++;
      colours.add((px[i] << 16) | (px[i + 1] << 8) | px[i + 2]);
    }
    return {width: img.width, height: img.height, ink: ink / (px.length / 28), colours: colours.size};
  }, png.toString('base64'));
  await page.close();
  return stats;
}

(async () => {
  const profile = fs.mkdtempSync(path.join(work, 'profile-'));
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-quic', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  try {
    for (const spec of pages) {
      const [html, json, kind] = spec.split(':');
      const name = path.basename(html);
      const doc = JSON.parse(fs.readFileSync(json, 'utf8'));
      const page = await browser.newPage();
      await page.setViewport({width: 1200, height: 900});
      const url = 'file://' + path.resolve(html);
      const requests = [];
      const errors = [];
      await page.setRequestInterception(true);
      page.on('request', (req) => {
        if (req.url() === url) return req.continue();
        requests.push(req.url());
        req.abort();
      });
      page.on('console', (msg) => { if (msg.type() === 'error') errors.push(msg.text()); });
      page.on('pageerror', (e) => errors.push(String(e)));
      const started = Date.now();
      await page.goto(url, {waitUntil: 'load'});
      console.log(`  ${name}: loaded in ${Date.now() - started} ms, ${fs.statSync(html).size} bytes`);

      if (kind === 'runs') {
        const dom = await page.evaluate(() => {
          const runs = {};
          for (const s of document.querySelectorAll('section.run')) {
            const measurements = {};
            for (const m of s.querySelectorAll('section.measurement')) {
              measurements[m.dataset.measurement] = {
                charts: m.querySelectorAll('svg.chart').length,
                slow: [...m.querySelectorAll('circle.slow-rank')].map((c) => ({
                  rank: Number(c.dataset.rank), fill: getComputedStyle(c).fill})),
                caption: m.querySelector('figcaption') ? m.querySelector('figcaption').textContent : '',
              };
            }
            runs[s.id] = {measurements, rows: null};
          }
          const runToRun = {}, runCharts = {};
          for (const s of document.querySelectorAll('section.run-to-run')) {
            const p = s.id.replace('run-to-run-', '');
            runCharts[p] = s.querySelectorAll('svg.chart').length;
          }
          return {runs, runToRun, runCharts};
        });
        for (const id of Object.keys(dom.runs)) dom.runs[id].rows = await readTables(page, `#${id} table.summary tbody tr`);
        for (const p of Object.keys(dom.runCharts))
          dom.runToRun[p] = await readTables(page, `#run-to-run-${p} table.run-to-run tbody tr`);
        check(Object.keys(dom.runs).length === doc.runs.length, `${name}: a section per run`);
        checkRuns(doc, dom, name);
      } else if (kind === 'history') {
        await checkHistory(page, doc, name);
      } else {
        checkCompare(doc, await readTables(page, 'table.compare tbody tr'), name);
        const sides = await page.$$eval('section.run', (s) => s.map((x) => x.id));
        check(sides.length === doc.baseline.length + doc.candidate.length, `${name}: each side's runs shown`);
      }
      // Every table has its header row.
      const headless = await page.$$eval('table', (ts) => ts.filter((t) => !t.querySelector('thead th')).length);
      check(headless === 0, `${name}: every table has headers`);
      check(requests.length === 0, `${name}: no request left the page (${requests.length}: ${requests.slice(0, 3)})`);
      check(errors.length === 0, `${name}: no console error (${errors.slice(0, 3)})`);
      const png = await page.screenshot({fullPage: true});
      const shot = path.join(work, name.replace(/\.html$/, '.png'));
      fs.writeFileSync(shot, png);
      const s = await notBlank(browser, png);
      check(s.ink > 0.01 && s.colours > 10, `${name}: screenshot ${s.width}x${s.height} is not blank ` +
          `(${(s.ink * 100).toFixed(1)} % ink, ${s.colours} colours)`);
      await page.close();
    }
  } finally {
    await browser.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
  console.log(`${failures} failure(s)`);
  process.exit(failures ? 1 : 0);
})().catch((e) => {
  console.log('FAIL: ' + (e && e.stack || e));
  process.exit(1);
});

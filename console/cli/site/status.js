// status.js: keeps the status pages' figures current without a reload.
// Every text goes in through textContent, never as markup.
'use strict';

(function () {
  const kRefreshMs = 3000;
  const body = document.body;
  const page = body.dataset.page;

  function cell(tr, key, text, href) {
    const td = document.createElement('td');
    td.dataset.key = key;
    if (href) {
      const a = document.createElement('a');
      a.href = href;
      a.textContent = text;
      td.appendChild(a);
    } else {
      td.textContent = text;
    }
    tr.appendChild(td);
  }

  const kKeys = ['number', 'label', 'type', 'limit', 'current', 'over',
                 'peak', 'waits', 'cancels', 'total'];

  function statusRows(tbody, rows) {
    const fresh = document.createElement('tbody');
    for (const row of rows) {
      const tr = document.createElement('tr');
      tr.dataset.number = String(row.number);
      for (const key of kKeys) {
        const href = key === 'label' ? '/program/' + row.number : null;
        cell(tr, key, String(row[key]), href);
      }
      fresh.appendChild(tr);
    }
    tbody.replaceWith(fresh);
  }

  function list(id, items) {
    const old = document.getElementById(id);
    if (!old) return;
    const fresh = document.createElement(old.tagName.toLowerCase());
    fresh.id = id;
    for (const item of items) {
      const li = document.createElement('li');
      li.textContent = item;
      fresh.appendChild(li);
    }
    old.replaceWith(fresh);
  }

  function stamp() {
    const now = new Date();
    const two = (n) => String(n).padStart(2, '0');
    const updated = document.getElementById('updated');
    if (updated) {
      updated.textContent = two(now.getHours()) + ':' + two(now.getMinutes()) +
                            ':' + two(now.getSeconds());
    }
    body.dataset.refreshes = String(Number(body.dataset.refreshes || 0) + 1);
    body.classList.remove('stale');
  }

  async function refresh() {
    try {
      const table = document.querySelector('#status tbody');
      if (page === 'overview') {
        const r = await fetch('/api/status', {cache: 'no-store'});
        if (!r.ok) throw new Error(String(r.status));
        statusRows(table, await r.json());
      } else if (page === 'program') {
        const number = document.getElementById('program').dataset.number;
        const month = new URLSearchParams(location.search).get('month');
        const query = month ? '?month=' + encodeURIComponent(month) : '';
        const r = await fetch('/api/program/' + number + query, {cache: 'no-store'});
        if (!r.ok) throw new Error(String(r.status));
        const p = await r.json();
        statusRows(table, [p.status]);
        list('holders', p.holders);
        list('waiters', p.waiting.map((w) => {
          const extra = w.extra_info ? ' (' + w.extra_info + ')' : '';
          return w.user_id + extra + ' since ' + w.since;
        }));
        list('audit', p.audit);
      }
      stamp();
    } catch (e) {
      // The share or the server is out of reach: show it, keep trying.
      body.classList.add('stale');
    }
  }

  // Usage charts, drawn once from the figures of `usage --json` (the page's
  // own API), with the chart library the page loads from this server. The
  // number drawn goes into data-charts.
  const kBlue = 'rgb(32, 96, 192)';
  const kRed = 'rgb(200, 0, 0)';
  const kWeekdays = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];
  const kWaitBins = ['1 min', '2 min', '5 min', '10 min', '15 min', '30 min',
                     '1 h', '2 h', 'longer'];

  function chart(id, config) {
    const canvas = document.getElementById(id);
    if (!canvas) return 0;
    config.options = Object.assign({animation: false, responsive: true,
                                    maintainAspectRatio: false}, config.options);
    new Chart(canvas, config);
    return 1;
  }

  // Ticks at 0, 1, ... n - 1: one per hour, or per weekday.
  function whole(n) {
    return Array.from({length: n}, (_, v) => ({value: v}));
  }

  function programCharts(u) {
    const periods = u.periods;
    const labels = periods.map((p) => p.start.slice(5, 13).replace('T', ' ') + 'h');
    let drawn = chart('usage-users', {
      type: 'line',
      data: {labels, datasets: [
        {label: 'Most users at once', data: periods.map((p) => p.peak),
         stepped: true, borderColor: kBlue, backgroundColor: kBlue, pointRadius: 0},
        {label: 'Average', data: periods.map((p) => p.average),
         borderColor: 'rgb(120, 160, 220)', pointRadius: 0, borderWidth: 1},
        {label: 'Limit', data: periods.map(() => u.limit), borderColor: kRed,
         backgroundColor: kRed, borderDash: [6, 4], pointRadius: 0}]},
      options: {scales: {y: {beginAtZero: true, ticks: {precision: 0}},
                         x: {ticks: {maxTicksLimit: 14}}}}});
    // Weekday by hour: the average users at once of every such hour.
    const sum = [], count = [];
    for (let d = 0; d < 7; ++d) { sum.push(new Array(24).fill(0)); count.push(new Array(24).fill(0)); }
    for (const p of periods) {
      const t = new Date(p.start);
      const d = (t.getDay() + 6) % 7, h = t.getHours();
      sum[d][h] += p.average;
      count[d][h] += 1;
    }
    const cells = [];
    let most = 0;
    for (let d = 0; d < 7; ++d) {
      for (let h = 0; h < 24; ++h) {
        const v = count[d][h] ? sum[d][h] / count[d][h] : 0;
        most = Math.max(most, v);
        cells.push({x: h, y: d, v});
      }
    }
    drawn += chart('usage-heat', {
      type: 'scatter',
      data: {datasets: [{label: 'Average users at once', data: cells,
        pointStyle: 'rect', pointRadius: 11, pointHoverRadius: 12,
        backgroundColor: (c) => {
          const v = c.raw ? c.raw.v : 0;
          return 'rgba(32, 96, 192, ' + (most ? 0.05 + 0.95 * v / most : 0.05) + ')';
        }}]},
      options: {plugins: {legend: {display: false}, tooltip: {callbacks: {
        label: (c) => kWeekdays[c.raw.y] + ' ' + c.raw.x + 'h: ' + c.raw.v.toFixed(2)}}},
        scales: {x: {min: -0.5, max: 23.5, afterBuildTicks: (a) => { a.ticks = whole(24); },
                     title: {display: true, text: 'hour of the day'}},
                 y: {min: -0.5, max: 6.5, reverse: true, afterBuildTicks: (a) => { a.ticks = whole(7); },
                     ticks: {callback: (v) => kWeekdays[v]}}}}});
    drawn += chart('usage-waits', {
      type: 'bar',
      data: {labels: kWaitBins.map((b, i) => i < 8 ? 'up to ' + b : b),
             datasets: [{label: 'Waits', data: u.wait_bins.map((b) => b.waits),
                         backgroundColor: kBlue}]},
      options: {plugins: {legend: {display: false}},
                scales: {y: {beginAtZero: true, ticks: {precision: 0}}}}});
    return drawn;
  }

  function programsChart(all) {
    const labels = all.map((u) => u.label);
    return chart('usage-programs', {
      type: 'bar',
      data: {labels, datasets: [
        {label: 'Limit', data: all.map((u) => u.limit), backgroundColor: 'rgb(190, 190, 190)'},
        {label: 'Most users at once', data: all.map((u) => u.periods.length ? u.periods[0].peak : 0),
         backgroundColor: kBlue},
        {label: 'Hours at the Limit', data: all.map((u) => u.periods.length ? u.periods[0].hours_at_limit : 0),
         backgroundColor: kRed, yAxisID: 'hours'}]},
      options: {scales: {y: {beginAtZero: true, ticks: {precision: 0}, title: {display: true, text: 'users'}},
                         hours: {position: 'right', beginAtZero: true, grid: {drawOnChartArea: false},
                                 title: {display: true, text: 'hours'}}}}});
  }

  async function drawUsage() {
    const section = document.getElementById('usage') || document.getElementById('usage-all');
    if (!section || !document.querySelector('canvas')) return;
    if (typeof Chart === 'undefined') {
      body.dataset.charts = 'none';  // the chart library is not there
      return;
    }
    const weeks = '?weeks=' + encodeURIComponent(section.dataset.weeks);
    try {
      if (section.id === 'usage') {
        const r = await fetch('/api/usage/' + section.dataset.number + weeks, {cache: 'no-store'});
        if (!r.ok) throw new Error(String(r.status));
        body.dataset.charts = String(programCharts(await r.json()));
      } else {
        const r = await fetch('/api/usage' + weeks, {cache: 'no-store'});
        if (!r.ok) throw new Error(String(r.status));
        body.dataset.charts = String(programsChart(await r.json()));
      }
    } catch (e) {
      body.dataset.charts = 'failed';
    }
  }

  drawUsage();
  if (page === 'overview' || page === 'program') setInterval(refresh, kRefreshMs);
})();

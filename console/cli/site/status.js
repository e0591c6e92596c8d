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
                 'peak', 'waits', 'cancels', 'total', 'over_limit'];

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
        // In slot order: those after the first Limit are over it.
        const within = Math.max(p.status.limit, 0);
        list('holders', p.holders.map((h, i) => i >= within ? h + ' (over the Limit)' : h));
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

  setInterval(refresh, kRefreshMs);
})();

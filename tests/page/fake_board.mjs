// A fake of the site's board (GET /site/board?since=N) for the site page's
// tests and benchmark, which answer the page's reads with page.route().

// The board as the site's backend keeps it: every change bumps the version;
// an answer since N holds the stations changed after N, each with only its
// cabinets changed after N (its own fields always); since 0 everything.
export class FakeBoard {
  constructor() {
    this.version = 0;
    this.stations = new Map();
  }

  station(name, fields = {}) {
    const known = this.stations.get(name) ||
      { station: name, status: 'online', remote: null, version: '1.0.0', alarms: [], cabinets: new Map() };
    Object.assign(known, fields);
    known.changed = ++this.version;
    this.stations.set(name, known);
    return this;
  }

  cabinet(name, link, cabinet, fields) {
    const station = this.stations.get(name);
    const key = `${link}/${cabinet}`;
    const known = station.cabinets.get(key) || { link, cabinet, lamp: 'unknown', state: null, alarms: [] };
    Object.assign(known, fields);
    known.changed = station.changed = ++this.version;
    station.cabinets.set(key, known);
    return this;
  }

  answer(since) {
    const full = since === 0;
    const out = (item) => Object.fromEntries(Object.entries(item).filter(([k]) => k !== 'changed' && k !== 'cabinets'));
    const stations = [...this.stations.values()].filter((s) => full || s.changed > since).map((s) => ({
      ...out(s),
      cabinets: [...s.cabinets.values()].filter((c) => full || c.changed > since).map(out),
    }));
    return { version: this.version, full, stations };
  }
}

export const state = (temperature, humidity, more = {}) => ({
  v: 1, time: '2026-12-18 10:00:00', family: 'rk', answered: true, outputs: [0, 0, 0, 0, 0, 0, 0, 0],
  temperature, humidity, smoke: false, hightemp: false, ...more,
});
export const alarm = (id, kind, st, sounding, raised = '2026-12-18 09:00:00') => ({
  id, kind, state: st, sounding, raised, cleared: null, acknowledged: null, acknowledged_by: null,
});

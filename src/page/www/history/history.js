// The history page: trends of the measurements and the event list, both read
// from the program (/history/trend, /history/events) for the shown range.
// The server cuts each trend down to a lowest and a highest value per pixel
// column, so any range sends no more points than the chart can show.
(function () {
  'use strict';

  var CHARTS = [
    { id: 'chart_temp', title: '温度 / 相对湿度', series: [
      { key: 'temp', label: '温度 ℃', stroke: '#d03030', scale: 'temp' },
      { key: 'humi', label: '相对湿度 %', stroke: '#2a6ad8', scale: 'humi' }] },
    { id: 'chart_volt', title: '电压 V', series: [
      { key: 'volt_u', label: 'U', stroke: '#d0a000' },
      { key: 'volt_v', label: 'V', stroke: '#30a030' },
      { key: 'volt_w', label: 'W', stroke: '#d03030' }] },
    { id: 'chart_curr', title: '电流 A', series: [
      { key: 'curr_u', label: 'U', stroke: '#d0a000' },
      { key: 'curr_v', label: 'V', stroke: '#30a030' },
      { key: 'curr_w', label: 'W', stroke: '#d03030' }] },
    { id: 'chart_power', title: '功率 kWh', series: [
      { key: 'power', label: '功率 kWh', stroke: '#7030a0' }] },
  ];

  var state = { from: 0, to: 0, slave: 0 };
  var charts = [];
  var loads = 0;
  var eventLoads = 0;

  function pad(n) { return (n < 10 ? '0' : '') + n; }

  function localText(ms) {
    var d = new Date(ms);
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' +
      pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
  }

  // The value of a datetime-local field for a time, and back.
  function fieldText(ms) { return localText(ms).replace(' ', 'T'); }
  function fieldTime(text) {
    var m = /^(\d+)-(\d+)-(\d+)T(\d+):(\d+)(?::(\d+))?/.exec(text);
    return m ? new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0)).getTime() : NaN;
  }

  function showMessage(text) {
    var box = document.getElementById('message');
    box.textContent = text || '';
    box.hidden = !text;
  }

  function get(url) {
    return fetch(url, { credentials: 'same-origin', headers: { 'X-Tarnplc-Call': '1' } }).then(function (res) {
      if (res.status === 403) throw new Error('程序拒绝了请求：请从程序重新打开操作页面，再打开历史记录');
      if (res.status === 404) throw new Error('本次运行没有历史记录');
      if (!res.ok) {
        return res.text().then(function (why) {
          throw new Error('读取历史记录失败（' + res.status + '）' + (why ? '：' + why.trim() : ''));
        });
      }
      return res.json();
    }, function () {
      throw new Error('无法连接程序：程序可能已经退出');
    });
  }

  // The event kinds and what became of the recording, as the program tells
  // them: the filter's boxes are made from its list once.
  function loadStatus() {
    return get('/history/status').then(function (status) {
      var box = document.getElementById('kinds');
      if (!box.children.length) {
        status.kinds.forEach(function (k) {
          var label = document.createElement('label');
          var input = document.createElement('input');
          input.type = 'checkbox';
          input.className = 'kind';
          input.value = k.kind;
          input.checked = true;
          input.addEventListener('change', function () { report(loadEvents()); });
          label.appendChild(input);
          label.appendChild(document.createTextNode(k.name));
          box.appendChild(label);
        });
      }
      var text = '';
      if (status.read_only) text = '历史记录文件来自较新版本的程序：只能查看，不再记录';
      else if (status.write_failures) text = '历史记录写入失败：' + status.last_failure + '（' + status.write_failures + ' 次）';
      var line = document.getElementById('history_status');
      line.textContent = text;
      line.hidden = !text;
    });
  }

  function kinds() {
    var mask = 0;
    document.querySelectorAll('input.kind').forEach(function (box) {
      if (box.checked) mask |= 1 << (box.value - 1);
    });
    return mask;
  }

  function makeChart(chart, width) {
    var scales = { x: { time: true, range: function () { return [state.from / 1000, state.to / 1000]; } } };
    // Times on the axis as the page writes them: 24-hour clock, month-day.
    var axes = [{ values: function (u, splits, axis, space, step) {
      return splits.map(function (v) {
        var text = localText(v * 1000);
        if (step >= 86400) return text.slice(5, 10);
        return step >= 60 ? text.slice(11, 16) : text.slice(11);
      });
    } }];
    var series = [{ label: '时间', value: function (u, v) { return v == null ? '--' : localText(v * 1000); } }];
    chart.series.forEach(function (s, i) {
      var scale = s.scale || 'y';
      if (!scales[scale]) {
        scales[scale] = { auto: true };
        axes.push({ scale: scale, side: i === 0 ? 3 : 1, grid: { show: i === 0 } });
      }
      series.push({ label: s.label, stroke: s.stroke, scale: scale, width: 1.5, spanGaps: false,
                    value: function (u, v) { return v == null ? '--' : String(v); } });
    });
    var opts = {
      title: chart.title, width: width, height: 200, scales: scales, axes: axes, series: series,
      cursor: { sync: { key: 'history' }, drag: { x: true, y: false, setScale: false } },
      hooks: { setSelect: [function (u) {
        if (u.select.width < 2) return;
        var from = Math.round(u.posToVal(u.select.left, 'x') * 1000);
        var to = Math.round(u.posToVal(u.select.left + u.select.width, 'x') * 1000);
        u.setSelect({ left: 0, width: 0, top: 0, height: 0 }, false);
        if (to - from >= 1000) setRange(from, to, null);
      }] },
    };
    var empty = [[]].concat(chart.series.map(function () { return []; }));
    return new uPlot(opts, empty, document.getElementById(chart.id));
  }

  function chartWidth() {
    return Math.max(300, document.getElementById('charts').clientWidth - 10);
  }

  function query(extra) {
    return 'from=' + state.from + '&to=' + state.to + extra;
  }

  function loadTrend() {
    var started = performance.now();
    var sequence = ++loads;
    var url = '/history/trend?' + query('&width=' + chartWidth() + '&slave=' + state.slave);
    return get(url).then(function (data) {
      if (sequence !== loads) return;  // a newer range is on its way
      var fetched = performance.now();
      var t = data.t;
      charts.forEach(function (chart, i) {
        chart.setData([t].concat(CHARTS[i].series.map(function (s) { return data[s.key]; })));
      });
      chooseSlave(data.slave);
      document.getElementById('shown').textContent = localText(state.from) + ' 至 ' + localText(state.to) +
        ({ minute: '（每分钟汇总）', hour: '（每小时汇总）' }[data.source] || '');
      document.getElementById('trend_csv').href = '/history/trend.csv?' + query('&slave=' + data.slave);
      var section = document.getElementById('charts');
      section.dataset.points = String(t.length);
      section.dataset.fetchMs = String(Math.round(fetched - started));
      section.dataset.drawMs = String(Math.round(performance.now() - started));
      section.dataset.loaded = String(sequence);
    });
  }

  function chooseSlave(slave) {
    var select = document.getElementById('slave');
    if (!select.querySelector('option[value="' + slave + '"]')) {
      var option = document.createElement('option');
      option.value = slave;
      option.textContent = '设备' + slave;
      select.appendChild(option);
    }
    select.value = String(slave);
  }

  function loadEvents() {
    var from = fieldTime(document.getElementById('ev_from').value);
    var to = fieldTime(document.getElementById('ev_to').value);
    if (isNaN(from) || isNaN(to) || to <= from) {
      document.getElementById('ev_note').textContent = '请填写有效的起止时间';
      return Promise.resolve();
    }
    // The fields show whole seconds; the last second counts in full.
    to += 1000;
    var params = 'from=' + from + '&to=' + to + '&kinds=' + kinds();
    var sequence = ++eventLoads;
    return get('/history/events?' + params).then(function (data) {
      if (sequence !== eventLoads) return;  // a newer request is on its way
      var body = document.querySelector('#event_list tbody');
      body.textContent = '';
      data.events.forEach(function (e) {
        var row = document.createElement('tr');
        row.className = 'k' + e.kind;
        [localText(e.t), e.kind_name, e.source, e.text].forEach(function (text) {
          var cell = document.createElement('td');
          cell.textContent = text;
          row.appendChild(cell);
        });
        body.appendChild(row);
      });
      document.getElementById('ev_note').textContent =
        data.truncated ? '事件太多，只列出最新的' + data.events.length + '条；请缩短时间段' :
        (data.events.length ? '' : '这段时间没有事件');
      document.getElementById('events_csv').href = '/history/events.csv?' + params;
      var table = document.getElementById('event_list');
      table.dataset.loaded = String(+table.dataset.loaded + 1);
    });
  }

  // One line while alarms wait for someone to acknowledge them, leading to
  // the operator page, where that is done. A failed read leaves it as it was.
  function loadAlarms() {
    return get('/alarms').then(function (board) {
      var banner = document.getElementById('alarm_banner');
      banner.textContent = board.unacked ? board.unacked + ' 个报警未确认，请到操作页面确认' : '';
      banner.hidden = !board.unacked;
    }, function () {});
  }

  function report(promise) {
    promise.then(function () { showMessage(''); }, function (error) { showMessage(error.message); });
  }

  // Shows [from, to): the trends, and the events of the same span.
  function setRange(from, to, button) {
    state.from = from;
    state.to = to;
    document.querySelectorAll('.ranges button').forEach(function (b) { b.classList.toggle('on', b === button); });
    document.getElementById('ev_from').value = fieldText(from);
    document.getElementById('ev_to').value = fieldText(to);
    report(Promise.all([loadTrend(), loadEvents(), loadStatus()]));
  }

  function lastSeconds(button) {
    var now = Date.now();
    setRange(now - button.dataset.range * 1000, now, button);
  }

  document.addEventListener('DOMContentLoaded', function () {
    var select = document.getElementById('slave');
    for (var n = 1; n <= 8; n++) chooseSlave(n);
    select.value = '';
    select.addEventListener('change', function () {
      state.slave = +select.value;
      report(loadTrend());
    });
    var width = chartWidth();
    charts = CHARTS.map(function (chart) { return makeChart(chart, width); });
    document.querySelectorAll('.ranges button').forEach(function (button) {
      button.addEventListener('click', function () { lastSeconds(button); });
    });
    document.querySelectorAll('#ev_from, #ev_to').forEach(function (input) {
      input.addEventListener('change', function () { report(loadEvents()); });
    });
    window.addEventListener('resize', function () {
      var w = chartWidth();
      charts.forEach(function (chart) { chart.setSize({ width: w, height: 200 }); });
    });
    loadAlarms();
    setInterval(loadAlarms, 2000);
    // The first events are asked for with the kinds the program named.
    report(loadStatus().then(function () { lastSeconds(document.querySelector('.ranges button')); }));
  });
})();

// The "通知设置" form: the settings from /notify/settings (the password
// never comes back, only whether one is set), saved with the errors shown
// beside their fields, and a test send that shows each server's answer.
(function () {
  'use strict';

  var RULES = ['smoke', 'hightemp', 'not_answering', 'link_lost'];
  var LISTS = { 'mail.to': true, 'mail.escalate_to': true };
  var OUTCOMES = { accepted: '已接受', retry: '未送达（稍后重试）', refused: '被拒绝' };
  var CHANNELS = { mail: '邮件', webhook: 'Webhook' };

  function $(selector) { return document.querySelector(selector); }
  function all(selector) { return Array.prototype.slice.call(document.querySelectorAll(selector)); }

  function showMessage(text) {
    var box = $('#message');
    box.textContent = text || '';
    box.hidden = !text;
  }

  function call(method, url, body) {
    var init = { method: method, credentials: 'same-origin', headers: { 'X-Tarnplc-Call': '1' } };
    if (body !== undefined) {
      init.body = JSON.stringify(body);
      init.headers['Content-Type'] = 'application/json';
    }
    return fetch(url, init).then(function (res) {
      if (res.status === 403) throw new Error('程序拒绝了请求：通知设置只能在本机的程序窗口中打开');
      if (res.status === 404) throw new Error('本次运行没有通知设置');
      return res.json().then(function (json) { return { status: res.status, json: json }; });
    }, function () {
      throw new Error('无法连接程序');
    });
  }

  function get(obj, path) {
    return path.split('.').reduce(function (o, k) { return o == null ? undefined : o[k]; }, obj);
  }
  function put(obj, path, value) {
    var keys = path.split('.');
    var last = keys.pop();
    keys.forEach(function (k) { obj = obj[k] = obj[k] || {}; });
    obj[last] = value;
  }

  function buildRules(settings) {
    var table = $('#rules');
    RULES.forEach(function (key) {
      var rule = settings.rules[key];
      var p = 'rules.' + key + '.';
      var row = document.createElement('tr');
      row.innerHTML = '<td></td>' +
        '<td><input type="checkbox" data-field="' + p + 'enabled"></td>' +
        ['notify_after_min', 'remind_every_min', 'escalate_after_min'].map(function (f) {
          return '<td><input type="text" class="num" size="5" data-field="' + p + f + '">' +
            '<div class="error" data-error-for="' + p + f + '"></div></td>';
        }).join('') +
        '<td><input type="checkbox" data-field="' + p + 'on_clear"></td>';
      row.firstChild.textContent = rule.name;
      table.appendChild(row);
    });
  }

  function fill(settings) {
    all('[data-field]').forEach(function (input) {
      var path = input.getAttribute('data-field');
      if (path === 'mail.password') { input.value = ''; return; }
      var value = get(settings, path);
      if (input.type === 'checkbox') input.checked = !!value;
      else if (LISTS[path]) input.value = (value || []).join('\n');
      else input.value = value == null ? '' : value;
    });
    var set = settings.mail.password_set;
    $('#password_state').textContent = set ? '已设置（留空则不变）' : '未设置';
    $('[data-field="mail.password"]').placeholder = set ? '••••••（不变）' : '';
  }

  function collect() {
    var out = {};
    all('[data-field]').forEach(function (input) {
      var path = input.getAttribute('data-field');
      put(out, path, input.type === 'checkbox' ? input.checked : input.value);
    });
    return out;
  }

  function showErrors(errors) {
    all('[data-error-for]').forEach(function (span) {
      span.textContent = errors[span.getAttribute('data-error-for')] || '';
    });
    all('[data-field]').forEach(function (input) {
      input.classList.toggle('bad', !!errors[input.getAttribute('data-field')]);
    });
    var first = Object.keys(errors)[0];
    var input = first && $('[data-field="' + first + '"]');
    if (input) input.focus();
  }

  function answered(reply) {
    showErrors(reply.json.errors || {});
    if (reply.json.error) showMessage(reply.json.error);
    else if (reply.json.errors) showMessage('有 ' + Object.keys(reply.json.errors).length + ' 处填写有误，请按提示修改');
    else showMessage('');
    return reply.status === 200;
  }

  function save(e) {
    e.preventDefault();
    $('#saved').textContent = '';
    call('POST', '/notify/settings', collect()).then(function (reply) {
      if (!answered(reply)) return;
      fill(reply.json);
      $('#saved').textContent = '已保存';
    }).catch(function (err) { showMessage(err.message); });
  }

  function test() {
    var button = $('#test');
    button.disabled = true;
    $('#saved').textContent = '正在发送测试消息…';
    call('POST', '/notify/test', collect()).then(function (reply) {
      $('#saved').textContent = '';
      if (!answered(reply)) return;
      var table = $('#results');
      table.innerHTML = '';
      if (!reply.json.results.length) table.innerHTML = '<tr><td>邮件和 Webhook 都未启用</td></tr>';
      reply.json.results.forEach(function (r) {
        var row = document.createElement('tr');
        row.setAttribute('data-channel', r.channel);
        row.innerHTML = '<td></td><td></td><td><pre></pre></td>';
        row.cells[0].textContent = CHANNELS[r.channel] || r.channel;
        row.cells[1].textContent = OUTCOMES[r.outcome] || r.outcome;
        row.cells[1].className = r.outcome;
        row.cells[2].firstChild.textContent = r.answer;
        table.appendChild(row);
      });
      $('#test_results').hidden = false;
    }).catch(function (err) {
      $('#saved').textContent = '';
      showMessage(err.message);
    }).then(function () { button.disabled = false; });
  }

  document.addEventListener('DOMContentLoaded', function () {
    call('GET', '/notify/settings').then(function (reply) {
      buildRules(reply.json);
      fill(reply.json);
      $('#notify_form').setAttribute('data-loaded', '1');
    }).catch(function (err) { showMessage(err.message); });
    $('#notify_form').addEventListener('submit', save);
    $('#test').addEventListener('click', test);
  });
})();

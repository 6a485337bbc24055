// Operator page script: connection settings, links, the live status poll with
// its alarm sounds, and every control of the cabinet.
//
// Every command goes through one queue: one command at a time, in the order the
// operator asked for them, each reply handled before the next command is sent.
// The calls themselves are asynchronous, so the page stays alive while a silent
// slave holds a poll for many seconds; a click made meanwhile waits its turn.
// A call that fails at the HTTP level means the program itself is out of
// reach: the page then says so and stops showing the cabinet as known.
(function ($) {
  'use strict';

  // Pictures and sounds, named by their numbers (see art/build.mjs).
  var PICTURE = {
    noAlarm: 'img/136.png',
    communicating: 'img/138.png',
    notCommunicating: 'img/139.png',
    outputOff: 'img/140.png',
    outputOn: 'img/141.png',
    alarm: 'img/142.png',
    estopAtRest: 'img/143.png',
    manual: 'img/147.png',
    automatic: 'img/148.png',
    unknown: 'img/151.png',
    estopHeld: 'img/152.png',
    commUnknown: 'img/comm-unknown.png'
  };
  var SOUND = { smoke: 'snd/153.wav', hightemp: 'snd/154.wav' };

  // The two connection buttons' texts are the link state.
  var SERIAL_CLOSED = '串口连接', SERIAL_OPEN = '串口关闭';
  var TCP_CLOSED = '网口连接', TCP_OPEN = '网口断开';
  var RTU_PROTOCOLS = ['RK-PLC-485', 'SIEMES-PLC-485'];
  var TCP_PROTOCOLS = ['RK-PLC-网口', 'SIEMES-PLC-网口'];
  var CLOCK_KEYS = ['year', 'month', 'mday', 'hour', 'min', 'sec', 'wday'];
  var MEASUREMENT_KEYS = ['temp', 'humi', 'volt_u', 'volt_v', 'volt_w',
                          'curr_u', 'curr_v', 'curr_w', 'power'];
  var TEMP_FIELDS = ['temp_acon', 'temp_acoff', 'temp_stop'];
  var CLOCK_FIELDS = ['year_set', 'month_set', 'mday_set', 'hour_set', 'min_set', 'sec_set'];
  var TIMER_FIELDS = [];
  for (var row = 1; row <= 8; row++) {
    TIMER_FIELDS.push('t' + row + '_onhour', 't' + row + '_onmin',
                      't' + row + '_offhour', 't' + row + '_offmin');
  }

  // ---- the call to the host and the command queue ----

  // The program could not be reached, or refused the call as forged (403: it
  // has restarted with a new key, which only its own launch hands to a page).
  function Unreachable(restarted) {
    this.restarted = restarted;
  }

  // Resolves to the reply text ('' when the reply is null); rejects with
  // Unreachable when the call fails at the HTTP level, so that no handler
  // takes the failure for a reply.
  function call(text) {
    return fetch('/call', {
      method: 'POST',
      credentials: 'same-origin',
      cache: 'no-store',
      headers: { 'X-Tarnplc-Call': '1', 'Content-Type': 'text/plain; charset=utf-8' },
      body: text
    }).then(function (response) {
      if (!response.ok) throw new Unreachable(response.status === 403);
      return response.json();
    }).then(function (answer) {
      reach.found();
      (answer.notices || []).forEach(function (notice) { window.alert(notice); });
      return answer.reply == null ? '' : String(answer.reply);
    }, function (error) {
      if (window.console) console.error('call failed:', error);
      var failure = error instanceof Unreachable ? error : new Unreachable(false);
      reach.lost(failure.restarted);
      throw failure;
    });
  }

  // The banner over the page while the program cannot be reached. Once the
  // program has refused this page's key, only opening the page again from the
  // program helps, whatever the later calls meet.
  var reach = {
    banner: null,
    restarted: false,
    lost: function (restarted) {
      this.restarted = this.restarted || restarted;
      this.banner.text(this.restarted
        ? '控制程序已重新启动，本页面已失效：请从控制程序重新打开页面。'
        : '连接不到控制程序，页面上的状态不再更新：请检查控制程序是否仍在运行。');
      this.banner.prop('hidden', false);
      for (var n = 1; n <= 8; n++) $('#img_y' + n).attr('src', PICTURE.unknown);
      $('#img_smoke, #img_hightemp_alarm').attr('src', PICTURE.unknown);
      $('#img_comm').attr('src', PICTURE.commUnknown);
    },
    found: function () {
      this.banner.prop('hidden', true);
    }
  };

  var queue = [];
  var running = false;
  var busyCursor = null;

  function enqueue(task) {
    queue.push(task);
    if (!running) runNext();
  }

  function runNext() {
    var task = queue.shift();
    if (!task) {
      running = false;
      clearTimeout(busyCursor);
      $('body').removeClass('busy');
      return;
    }
    running = true;
    // Only a command that takes noticeably long shows the busy cursor.
    clearTimeout(busyCursor);
    busyCursor = setTimeout(function () { $('body').addClass('busy'); }, 400);
    Promise.resolve().then(task).catch(function (error) {
      // An unreachable program is on the banner already.
      if (!(error instanceof Unreachable) && window.console) console.error(error);
    }).then(runNext);
  }

  // ---- replies ----

  function parse(reply) {
    try {
      return { json: true, obj: JSON.parse(reply) };
    } catch (e) {
      return { json: false, obj: null };
    }
  }

  function member(obj, name) {
    return obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, name)
      ? obj[name] : undefined;
  }

  function has(obj, name) {
    return member(obj, name) !== undefined;
  }

  // "op" and "res" are compared as text.
  function succeeded(obj, op, res) {
    return String(member(obj, 'op')) === op && String(member(obj, 'res')) === res;
  }

  // A status value counts as 1 or 0 as a number and also as the text "1" or "0".
  function is(value, n) {
    return value === n || value === String(n);
  }

  function shown(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  function say(text) {
    $('#status').text(text);
  }

  // ---- command texts ----
  // Written member by member: numbers as the raw text of their source, strings
  // between quotes as they read. An empty number source therefore gives text
  // that is not JSON, which the host answers with its parse error.

  function command(name, members) {
    var text = '{"cmd":"' + name + '"';
    members.forEach(function (m) { text += ',"' + m[0] + '":' + m[1]; });
    return text + '}';
  }

  function quoted(text) {
    return '"' + text + '"';
  }

  function selected(id) {
    return $('#' + id + ' option:selected');
  }

  function selectedValue(id) {
    var option = selected(id);
    return option.length ? String(option.val()) : '';
  }

  function selectedText(id) {
    var option = selected(id);
    return option.length ? option.text() : '';
  }

  function field(id) {
    return $('#' + id).val();
  }

  function protocolText() { return selectedText('protocol_sel'); }
  function deviceValue() { return selectedValue('devid_sel'); }

  // ---- settings ----

  function fillDevices(count) {
    var list = $('#devid_sel').empty();
    for (var n = 1; n <= Number(count); n++) {
      list.append($('<option>').val(String(n)).text('当前设备' + n));
    }
  }

  function readSettings() {
    return call(command('read_menu', [])).then(function (reply) {
      var r = parse(reply);
      if (!r.json) return say('read_menu return is not json！');
      if (!succeeded(r.obj, 'read_menu', 'success')) return say('read_menu failed！');
      say('read_menu ok！');
      var m = r.obj;
      $('#protocol_sel').val(shown(member(m, 'protocol_sel')));
      $('#com_sel').append($('<option>').val('0').text(shown(member(m, 'com_sel'))));
      $('#devqty_sel').val(shown(member(m, 'devqty_sel')));
      fillDevices(member(m, 'devqty_sel'));
      $('#devid_sel').val(shown(member(m, 'devid_sel')));
      ['ip_byte3', 'ip_byte2', 'ip_byte1', 'ip_byte0'].forEach(function (id) {
        $('#' + id).val(shown(member(m, id)));
      });
    });
  }

  function writeSettings() {
    var text = command('write_menu', [
      ['protocol_sel', selectedValue('protocol_sel')],
      ['com_sel', quoted(selectedText('com_sel'))],
      ['devqty_sel', selectedValue('devqty_sel')],
      ['devid_sel', deviceValue()],
      ['ip_byte3', field('ip_byte3')],
      ['ip_byte2', field('ip_byte2')],
      ['ip_byte1', field('ip_byte1')],
      ['ip_byte0', field('ip_byte0')]
    ]);
    return call(text).then(function (reply) {
      var r = parse(reply);
      if (!r.json) return;
      say(succeeded(r.obj, 'write_menu', 'success') ? 'write_menu ok！' : 'write_menu failed！');
    });
  }

  // ---- port search and links ----

  function findPorts() {
    say('开始查找可用的串口...');
    $('#com_sel').empty();
    return call(command('com_find', [])).then(function (reply) {
      var r = parse(reply);
      if (!r.json) return;
      if (String(member(r.obj, 'type')) !== 'com_ready') return say('obj type err');
      var list = member(r.obj, 'com_list');
      if (!$.isArray(list)) list = [];
      list.forEach(function (entry) {
        var name = shown(member(entry, 'name'));
        $('#com_sel').append($('<option>').val(name).text(name));
      });
      say('找到' + list.length + '个串口');
    });
  }

  function setLinkControls(ids, disabled) {
    ids.forEach(function (id) { $('#' + id).prop('disabled', disabled); });
  }

  var SERIAL_LOCKS = ['protocol_sel', 'com_sel', 'devqty_sel', 'com_find', 'btn_tcp_connect'];
  var TCP_LOCKS = ['com_op', 'protocol_sel', 'com_sel', 'devqty_sel', 'com_find'];

  function serialMembers() {
    // The host's serial link is one for both families; it is always opened as RK.
    return [['protocol', quoted('RK-PLC-485')],
            ['com_port', quoted(selectedText('com_sel'))],
            ['dev_qty', selectedValue('devqty_sel')]];
  }

  async function serialButton() {
    var isRtu = RTU_PROTOCOLS.indexOf(protocolText()) >= 0;
    if ($('#com_op').text() === SERIAL_CLOSED) {
      if (!isRtu) return say('通信协议必须选择RTU类!');
      if (selectedText('com_sel') === '') return say('请先选择串口');
      await writeSettings();
      var r = parse(await call(command('com_open', serialMembers())));
      if (!r.json) return;
      if (!succeeded(r.obj, 'MODBUS-RTU_start', 'success')) return say('操作失败!');
      $('#com_op').text(SERIAL_OPEN);
      setLinkControls(SERIAL_LOCKS, true);
      await readTimers();
      await readTemperatures();
    } else {
      if (!isRtu) return;
      if (selectedText('com_sel') === '') return say('请先选择串口');
      var reply = await call(command('com_close', serialMembers()));
      var c = parse(reply);
      if (!c.json) return say(reply);
      if (!succeeded(c.obj, 'MODBUS-RTU_stop', 'success')) return say('操作失败!');
      $('#com_op').text(SERIAL_CLOSED);
      setLinkControls(SERIAL_LOCKS, false);
    }
  }

  async function tcpButton() {
    var reply, r;
    if ($('#btn_tcp_connect').text() === TCP_CLOSED) {
      var ip = ['ip_byte3', 'ip_byte2', 'ip_byte1', 'ip_byte0'].map(field);
      if (ip.some(function (part) { return part === ''; })) return say('IP不能为空!');
      if (TCP_PROTOCOLS.indexOf(protocolText()) < 0) return say('通信协议必须选择TCP类!');
      await writeSettings();
      say('开始连接...');
      reply = await call(command('tcp_connect', [['protocol', quoted(protocolText())],
                                                 ['ip', quoted(ip.join('.'))]]));
      r = parse(reply);
      if (!r.json) return say(reply);
      if (!succeeded(r.obj, 'tcp_connect', 'success')) return say('连接失败!');
      setLinkControls(TCP_LOCKS, true);
      $('#btn_tcp_connect').text(TCP_OPEN);
      say('连接成功!');
      await readTimers();
      await readTemperatures();
    } else {
      reply = await call(command('tcp_disconnect', []));
      r = parse(reply);
      if (!r.json) return say(reply);
      if (!succeeded(r.obj, 'tcp_disconnect', 'success')) return say('断开失败!');
      setLinkControls(TCP_LOCKS, false);
      $('#btn_tcp_connect').text(TCP_CLOSED);
      say('断开成功!');
    }
  }

  // ---- live status ----

  var pollBusy = 0;

  function tick() {
    if (!$('#refresh_en').prop('checked')) return;
    if ($('#com_op').text() === SERIAL_CLOSED && $('#btn_tcp_connect').text() === TCP_CLOSED) return;
    if (pollBusy === 1 || running) return;
    pollBusy = 1;
    enqueue(function () {
      return call(command('get_data', [['protocol', quoted(protocolText())],
                                       ['slave_id', deviceValue()]]))
        .then(function (reply) {
          var r = parse(reply);
          if (!r.json) say('数据错误！');
          else showStatus(r.obj);
        })
        .then(function () { pollBusy = 0; }, function (error) { pollBusy = 0; throw error; });
    });
  }

  // The poll's clock. The browser may slow the timers of a hidden or
  // minimised page to one wake-up a minute; a worker's timer keeps its pace,
  // and its messages reach the page at once. Should no worker start, the
  // page's own timer does the work.
  function startTicks(tick) {
    try {
      var source = 'setInterval(function () { postMessage(0); }, 1000);';
      var worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
      worker.onmessage = tick;
    } catch (error) {
      if (window.console) console.error('no worker for the poll:', error);
      setInterval(tick, 1000);
    }
  }

  function lamp(id, value, on, off, other) {
    $('#' + id).attr('src', is(value, 1) ? on : is(value, 0) ? off : other);
  }

  function showStatus(obj) {
    for (var n = 1; n <= 8; n++) {
      lamp('img_y' + n, member(obj, 'Y' + n), PICTURE.outputOn, PICTURE.outputOff, PICTURE.unknown);
    }
    CLOCK_KEYS.concat(MEASUREMENT_KEYS).forEach(function (key) {
      if (has(obj, key)) $('#' + key).text(shown(member(obj, key)));
    });
    var smoke = member(obj, 'smoke'), hot = member(obj, 'hightemp_alarm');
    $('#img_comm').attr('src', is(member(obj, 'comm'), 1) ? PICTURE.communicating : PICTURE.notCommunicating);
    $('#img_smoke').attr('src', is(smoke, 1) ? PICTURE.alarm : PICTURE.noAlarm);
    $('#img_hightemp_alarm').attr('src', is(hot, 1) ? PICTURE.alarm : PICTURE.noAlarm);
    if (is(smoke, 1)) alarm.play(SOUND.smoke);
    else if (is(hot, 1)) alarm.play(SOUND.hightemp);
    else alarm.stop();
    $('#img_automanual').attr('src', is(member(obj, 'automanual'), 1) ? PICTURE.automatic : PICTURE.manual);
    $('#remote_mode').prop('checked', is(member(obj, 'mode'), 1));
    $('#tmr_en').prop('checked', is(member(obj, 'tmr_en'), 1));
  }

  // The alarm sound loops in the background-sound element. A browser that
  // refuses to play before the operator has touched the page must not leave a
  // smoke alarm silent: the page then says so and starts the sound at the next click.
  var alarm = {
    element: null,
    hint: null,
    play: function (address) {
      if (this.element.getAttribute('src') === address) return;
      this.element.setAttribute('src', address);
      this.start();
    },
    stop: function () {
      this.hint.prop('hidden', true);
      if (!this.element.hasAttribute('src')) return;
      this.element.pause();
      this.element.removeAttribute('src');
      this.element.load();
    },
    start: function () {
      var self = this;
      var playing = this.element.play();
      if (!playing || !playing.then) return;
      playing.then(function () {
        self.hint.prop('hidden', true);
      }, function (error) {
        if (error && error.name === 'NotAllowedError') self.hint.prop('hidden', false);
      });
    },
    // Runs on every click, before the click's own handler.
    resume: function () {
      if (alarm.element.hasAttribute('src') && alarm.element.paused) alarm.start();
    },
    // A page that has never played a sound may not load one while it is
    // hidden: the browser puts that off until the window shows again, which
    // would keep an alarm raised while the window is minimised silent. The
    // alarm once through, muted, at load, counts as played.
    prime: function () {
      var sound = new Audio(SOUND.smoke);
      sound.muted = true;
      var playing = sound.play();
      if (playing && playing.catch) playing.catch(function () {});
    }
  };

  // ---- operator commands and forms ----

  function target() {
    return [['protocol', quoted(protocolText())], ['slave_id', deviceValue()]];
  }

  function switchOutput(id) {
    var m = /^(on|off)([1-8])$/.exec(id);
    if (!m) return Promise.resolve();
    var text = command('coil_write', [['protocol', quoted(protocolText())],
                                      ['coil_num', String(Number(m[2]) - 1)],
                                      ['coil_val', m[1] === 'on' ? '1' : '0'],
                                      ['slave_id', deviceValue()]]);
    return call(text).then(say);
  }

  // Commands answered by one of two fixed messages; no message when the reply is not JSON.
  var SIMPLE = {
    estop: ['estop', '紧急停止成功！', '紧急停止失败！'],
    autostart: ['autostart', '一键启动成功！', '一键启动失败！'],
    autostop: ['autostop', '一键停止成功！', '一键停止失败！'],
    setmode_auto: ['setmode_auto', '设置自动模式成功！', '设置自动模式失败！'],
    setmode_manual: ['setmode_manual', '设置手动模式成功！', '设置手动模式失败！'],
    btn_tmren: ['set_tmren', '启用定时器成功！', '启用定时器失败！'],
    btn_tmrdis: ['set_tmrdis', '关闭定时器成功！', '关闭定时器失败！'],
    tmr_wday_up: ['tmr_wday_up', 'TMR_WDAY_UP ok！', 'TMR_WDAY_UP failed！'],
    tmr_wday_down: ['tmr_wday_down', 'tmr_wday_down ok！', 'tmr_wday_down failed！']
  };

  function simpleCommand(key) {
    var entry = SIMPLE[key];
    var text = command(entry[0], [['slave_id', deviceValue()], ['protocol', quoted(protocolText())]]);
    return call(text).then(function (reply) {
      var r = parse(reply);
      if (!r.json) return;
      var ok = succeeded(r.obj, entry[0], 'success');
      say(ok ? entry[1] : entry[2]);
      if (ok && /^tmr_wday_/.test(entry[0]) && has(r.obj, 'tmr_wday')) {
        $('#tmr_wday').text(shown(member(r.obj, 'tmr_wday')));
      }
    });
  }

  // Zones of the 128 by 128 selector picture: over "自动" and over "手动".
  function modeZone(x, y) {
    if (x < 50 && y < 40) return 'setmode_auto';
    if (x > 75 && y < 40) return 'setmode_manual';
    return null;
  }

  function readTimers() {
    TIMER_FIELDS.forEach(function (id) { $('#' + id).val(''); });
    for (var n = 1; n <= 8; n++) $('#t' + n + '_en').prop('checked', false);
    $('#tmr_wday').text('?');
    return call(command('tmr_read', target())).then(function (reply) {
      var r = parse(reply);
      if (!r.json) return say(reply);
      if (!succeeded(r.obj, 'tmr_read', '0')) return say('读取定时器失败!');
      say('读取定时器成功!');
      TIMER_FIELDS.forEach(function (id) { $('#' + id).val(shown(member(r.obj, id))); });
      for (var n = 1; n <= 8; n++) {
        $('#t' + n + '_en').prop('checked', is(member(r.obj, 't' + n + '_en'), 1));
      }
      if (has(r.obj, 'tmr_wday')) $('#tmr_wday').text(shown(member(r.obj, 'tmr_wday')));
    });
  }

  function writeTimers() {
    var members = target();
    TIMER_FIELDS.forEach(function (id) { members.push([id, field(id)]); });
    for (var n = 1; n <= 8; n++) {
      members.push(['t' + n + '_en', $('#t' + n + '_en').prop('checked') ? '65280' : '0']);
    }
    return call(command('tmr_write', members)).then(say);
  }

  function readTemperatures() {
    TEMP_FIELDS.forEach(function (id) { $('#' + id).val(''); });
    return call(command('temp_read', target())).then(function (reply) {
      say(reply);
      var r = parse(reply);
      if (!r.json) return;
      if (!succeeded(r.obj, 'temp_read', '0')) return say('读取温度参数失败!');
      say('读取温度参数成功!');
      TEMP_FIELDS.forEach(function (id) { $('#' + id).val(shown(member(r.obj, id))); });
    });
  }

  // The clock and temperature forms refuse to send with an empty field.
  function sendForm(name, ids) {
    if (ids.some(function (id) { return field(id) === ''; })) {
      say('时间输入不能为空!');
      return Promise.resolve();
    }
    var members = target();
    ids.forEach(function (id) { members.push([id, field(id)]); });
    return call(command(name, members)).then(say);
  }

  // ---- start ----

  // Enter and Escape do nothing anywhere on the page.
  function swallowEnterEscape(e) {
    if (e.keyCode === 13 || e.keyCode === 27) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }

  // Fields hold decimal digits only. Besides the key release this also runs on
  // every other change of the text (paste, drop), because the field text is
  // written into the command text as it stands.
  function digitsOnly(e) {
    if (e.type === 'input' && e.originalEvent && e.originalEvent.isComposing) return;
    var digits = this.value.replace(/[^0-9]/g, '');
    if (digits !== this.value) this.value = digits;
  }

  function bind(selector, event, task) {
    $(document).on(event, selector, function (e) {
      var element = this;
      enqueue(function () { return task.call(element, e); });
    });
  }

  $(function () {
    alarm.element = $('#bgwave')[0];
    alarm.hint = $('.sound-hint');
    reach.banner = $('.unreachable');
    alarm.prime();
    document.addEventListener('click', alarm.resume, true);
    window.addEventListener('keydown', swallowEnterEscape, true);
    window.addEventListener('keypress', swallowEnterEscape, true);
    $(document).on('keyup input', 'input[type=text]', digitsOnly);
    $(document).on('dragstart', 'img', function () { return false; });

    pollBusy = 0;
    $('#ip_byte3').val('192');
    $('#ip_byte2').val('168');
    $('#ip_byte1').val('2');
    $('#ip_byte0').val('201');
    $('#refresh_en').prop('checked', true).css('visibility', 'hidden');

    $('#devqty_sel').on('change', function () {
      fillDevices($(this).val());
      $('#devid_sel').prop('selectedIndex', 0);
    });

    // The history opens in a window of the program's own, like this one,
    // where the program has one; else as the plain link it is.
    $('.history-link').on('click', function (e) {
      var href = this.href;
      e.preventDefault();
      fetch('/window/history', { method: 'POST', credentials: 'same-origin', headers: { 'X-Tarnplc-Call': '1' } })
        .then(function (response) { if (!response.ok) throw new Error(response.status); })
        .catch(function () { window.open(href, '_blank', 'noopener'); });
    });

    bind('#com_find', 'click', findPorts);
    bind('#com_op', 'click', serialButton);
    bind('#btn_tcp_connect', 'click', tcpButton);
    bind('.sw', 'click', function () { return switchOutput(this.id); });
    bind('#autostart', 'click', function () { return simpleCommand('autostart'); });
    bind('#autostop', 'click', function () { return simpleCommand('autostop'); });
    bind('#btn_tmren', 'click', function () { return simpleCommand('btn_tmren'); });
    bind('#btn_tmrdis', 'click', function () { return simpleCommand('btn_tmrdis'); });
    bind('#tmr_wday_up', 'click', function () { return simpleCommand('tmr_wday_up'); });
    bind('#tmr_wday_down', 'click', function () { return simpleCommand('tmr_wday_down'); });
    bind('#btn_tmr_read', 'click', readTimers);
    bind('#btn_tmr_write', 'click', writeTimers);
    bind('#btn_temp_read', 'click', readTemperatures);
    bind('#btn_temp_write', 'click', function () { return sendForm('temp_write', TEMP_FIELDS); });
    bind('#btn_plcrtc_set', 'click', function () { return sendForm('rtc_set', CLOCK_FIELDS); });

    $('#img_automanual').on('click', function (e) {
      var offset = $(this).offset();
      var zone = modeZone(e.pageX - offset.left, e.pageY - offset.top);
      if (zone) enqueue(function () { return simpleCommand(zone); });
    });

    // The stop goes out as the button goes down, not on release. The picture
    // follows the button at once; the command waits its turn in the queue.
    $('#estop').on('mousedown', function () {
      $(this).attr('src', PICTURE.estopHeld);
      enqueue(function () { return simpleCommand('estop'); });
    }).on('mouseup', function () {
      $(this).attr('src', PICTURE.estopAtRest);
    });

    enqueue(readSettings);
    startTicks(tick);
  });
})(jQuery);

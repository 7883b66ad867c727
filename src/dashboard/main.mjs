// Wires the page together once it has loaded: handlers on its controls, then
// the first loads and the refreshes that follow.
import { sendTestAlert, showAlertsToggle, toggleAlerts } from './alerts.mjs';
import { makeChart, redrawCharts, refreshUsage } from './charts.mjs';
import { downloadHistory, loadHistory } from './history_download.mjs';
import { onLauncherBack } from './connection.mjs';
import { applyFilter, connectLogs } from './log_view.mjs';
import { buildBotOptions, changeOption, loadOptions } from './options.mjs';
import { changeControl, pairPhone, refreshControl, saveControlToken } from './phone_control.mjs';
import { loadSettings, saveSettings } from './settings_form.mjs';
import { control, refreshStatus, restart, showTiles } from './tiles.mjs';

for (const input of document.querySelectorAll('.log-filter')) {
  input.addEventListener('input', () => applyFilter(input));
}
const historyDay = document.getElementById('history-day');
historyDay.addEventListener('focus', loadHistory);
historyDay.addEventListener('pointerdown', loadHistory);
document.getElementById('history-download').addEventListener('click', downloadHistory);

for (const button of document.querySelectorAll('button[data-url]')) {
  button.addEventListener('click', () => control(button.dataset.url, button));
}
for (const button of document.querySelectorAll('button[data-restart]')) {
  button.addEventListener('click', () => restart(button.dataset.restart, button));
}
document.getElementById('save-settings').addEventListener('click', saveSettings);

buildBotOptions();
for (const box of document.querySelectorAll('.usage')) makeChart(box);
window.addEventListener('resize', redrawCharts);
loadSettings();
connectLogs();
setInterval(() => {
  refreshStatus();
  refreshControl();
}, 3000);
refreshStatus();
refreshControl();
setInterval(showTiles, 1000);
onLauncherBack(() => {
  refreshStatus();
  refreshControl();
  loadOptions();
  loadHistory();
  refreshUsage();
});
for (const input of document.querySelectorAll('input[data-option]')) {
  input.addEventListener('change', () => changeOption(input));
}
loadOptions();
document.getElementById('alerts-toggle').addEventListener('click', toggleAlerts);
document.getElementById('alerts-test').addEventListener('click', sendTestAlert);
document.getElementById('control-save-token').addEventListener('click', saveControlToken);
const controlOn = document.getElementById('control-on');
controlOn.addEventListener('change', () => changeControl(controlOn));
document.getElementById('control-pair').addEventListener('click', pairPhone);
showAlertsToggle();
loadHistory();
refreshUsage();

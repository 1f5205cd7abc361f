import { createApp } from 'vue'
import '../shared/base.css'
import './link.css'
import LinkApp from './LinkApp.vue'

document.title = '在线订水'
createApp(LinkApp).mount('#app')
